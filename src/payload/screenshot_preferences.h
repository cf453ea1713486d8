#pragma once
// Quick screenshot preferences, as sent in requests and kept in
// "quick-screenshot.json".
#include <optional>
#include <string>

#include "base/result.h"
#include "payload/json_fwd.h"
#include "payload/record.h"

namespace payload {

namespace screenshot {
inline constexpr std::string_view kDefaultScreenshotShortcut = "Alt+Q";

struct Preferences {
  std::optional<std::string> shortcut = std::string(kDefaultScreenshotShortcut);  // none: no shortcut
  bool history = false;
};
}  // namespace screenshot

template <>
struct RecordTraits<screenshot::Preferences> {
  using Preferences = screenshot::Preferences;
  static constexpr std::string_view name = "Preferences";
  static constexpr auto fields =
      std::tuple{defaulted("shortcut", &Preferences::shortcut), defaulted("history", &Preferences::history)};
};

namespace screenshot {

base::Result<Preferences> read_preferences(const Json& value);
// The settings file's text, keys in text order.
base::Result<Preferences> read_preferences_text(std::string_view text);
// {"shortcut":...,"history":...}
std::string preferences_to_json(const Preferences& preferences);

}  // namespace screenshot
}  // namespace payload
