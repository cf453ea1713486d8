#pragma once
// The records the front end sends inside clipboard history requests: what is
// recorded and kept (`Settings`, also stored sealed in the database), a page
// of the history (`Query`) or of the phrase library (`PhraseQuery`), and the
// list a reorder or drag targets (`Collection`). Their JSON readers are in
// request_readers.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace clipboard_history {

struct Settings {
  bool text = true;
  bool images = true;
  bool files = true;
  bool resume_on_launch = false;
  std::uint32_t retention_days = 7;
  std::uint32_t max_records = 2000;
  std::uint32_t max_megabytes = 256;
  // Executable file names whose clipboard content is not recorded, as sent.
  std::vector<std::string> excluded_apps;

  bool operator==(const Settings&) const = default;
};

struct Query {
  std::string search;
  std::string kind;  // empty, "text", "image" or "files"
  bool favorites = false;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  std::optional<std::int64_t> before;
  std::optional<std::int64_t> snapshot;
  std::optional<std::uint64_t> limit;
  bool ordered = false;

  bool operator==(const Query&) const = default;
};

struct PhraseQuery {
  std::string search;
  std::optional<std::int64_t> before;

  bool operator==(const PhraseQuery&) const = default;
};

enum class Collection { History, Phrases };

inline constexpr std::uint32_t kMinRetentionDays = 1;
inline constexpr std::uint32_t kMaxRetentionDays = 365;
inline constexpr std::uint32_t kMinRecords = 100;
inline constexpr std::uint32_t kMaxRecords = 10000;
inline constexpr std::uint32_t kMinMegabytes = 32;
inline constexpr std::uint32_t kMaxMegabytes = 2048;
inline constexpr std::size_t kMaxExcludedApps = 100;
inline constexpr std::size_t kMaxExcludedAppBytes = 128;
inline constexpr std::int64_t kMillisPerDay = 86'400'000;
inline constexpr std::int64_t kBytesPerMegabyte = 1'048'576;

// "clipboard:invalid-settings" for a value outside its range or an excluded
// application that is too long or holds a separator or control character.
base::Status validate_clipboard_settings(const Settings& settings);

}  // namespace clipboard_history
