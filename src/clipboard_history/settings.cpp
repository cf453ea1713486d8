/*
 * Checks clipboard settings against the fixed limits before their values are accepted. The numeric
 * ranges and the list length come first, so the name check runs over at most 100 entries.
 */
#include "clipboard_history/settings.h"

#include "base/text_checks.h"
#include "base/utf8.h"
#include "clipboard_history/errors.h"

namespace clipboard_history {
namespace {

// The limit counts UTF-8 bytes, so 64 two-byte characters just fit in 128. Decoding whole code
// points also catches control characters beyond ASCII. An empty name passes.
bool valid_excluded_app(const std::string& name) {
  if (name.size() > kMaxExcludedAppBytes) return false;
  std::size_t index = 0;
  while (index < name.size()) {
    const char32_t c = base::next_code_point(name, index);
    if (c == U'/' || c == U'\\' || base::is_control_character(c)) return false;
  }
  return true;
}

}  // namespace

// Both ends of each range are allowed.
base::Status validate_clipboard_settings(const Settings& settings) {
  const bool in_range = settings.retention_days >= kMinRetentionDays && settings.retention_days <= kMaxRetentionDays &&
                        settings.max_records >= kMinRecords && settings.max_records <= kMaxRecords &&
                        settings.max_megabytes >= kMinMegabytes && settings.max_megabytes <= kMaxMegabytes &&
                        settings.excluded_apps.size() <= kMaxExcludedApps;
  if (!in_range) return base::fail(std::string(kInvalidSettings));
  for (const std::string& name : settings.excluded_apps)
    if (!valid_excluded_app(name)) return base::fail(std::string(kInvalidSettings));
  return base::ok();
}

}  // namespace clipboard_history
