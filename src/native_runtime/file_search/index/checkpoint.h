#pragma once
// The change-journal position of an accelerated volume, kept in the index's
// metadata: {"serial":S,"journal_id":J,"next_usn":N}, an absent J or N as null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "payload/record.h"

namespace native_runtime::file_search {

struct Checkpoint {
  std::uint32_t serial = 0;
  std::optional<std::uint64_t> journal_id;
  std::optional<std::int64_t> next_usn;
  bool operator==(const Checkpoint&) const = default;
};

std::string serialize_checkpoint(const Checkpoint& checkpoint);
// The object form with its keys in any order (other keys ignored, a repeated
// key refused, "serial" required) or the array [serial, journal_id, next_usn];
// white space around it only. The reader's error otherwise.
base::Result<Checkpoint> read_checkpoint_text(std::string_view text);

}  // namespace native_runtime::file_search

template <>
struct payload::RecordTraits<native_runtime::file_search::Checkpoint> {
  using Checkpoint = native_runtime::file_search::Checkpoint;
  static constexpr std::string_view name = "Checkpoint";
  static constexpr auto fields = std::tuple{payload::field("serial", &Checkpoint::serial),
                                            payload::field("journal_id", &Checkpoint::journal_id),
                                            payload::field("next_usn", &Checkpoint::next_usn)};
};
