#pragma once
// What the scan and the journal catch-up read the same way from a volume's
// records: name rules, names as path text, references, and which reparse
// folders may be entered.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "native_runtime/file_search/accelerator/messages.h"

namespace native_runtime::file_search::accelerator {

inline constexpr std::uint32_t kRootRecord = 5;
inline constexpr std::uint32_t kReparseAttribute = 0x400;

// 1 to 255 units, none of NUL, "/", "\" and ":", neither "." nor "..".
bool is_entry_name(std::u16string_view name);

// The name as a path component (UTF-8, lone surrogates kept byte for byte).
std::string name_component(std::u16string_view name);

// The record number of a reference as 32 bits; 0 (unknown) when it needs more.
std::uint32_t record_of(std::uint64_t reference);

// A folder of the cloud-placeholder kind: its record (sequence checked) is a
// directory whose reparse tag is 0x9000001A in any of its flag variants.
bool is_cloud_placeholder_dir(const std::string& source, std::uint64_t reference);

// The UTF-16 length of a path.
std::size_t path_units(std::string_view path);

// Files replies of at most 128 items and, at 3 bytes per path unit, well
// below the frame limit.
class FilesBatch {
 public:
  static constexpr std::size_t kItems = 128;
  static constexpr std::size_t kEstimate = 262143;
  // True when the batch is due to be written.
  bool add(Metadata item, std::size_t path_units);
  bool empty() const { return items_.empty(); }
  response::Files take();

 private:
  std::vector<Metadata> items_;
  std::size_t estimate_ = 0;
};

}  // namespace native_runtime::file_search::accelerator
