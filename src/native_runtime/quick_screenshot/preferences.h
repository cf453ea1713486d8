#pragma once
// "quick-screenshot.json" in the product data folder: read anew for every
// decision, never cached. Loading never fails; a bad file gives the defaults.
#include <optional>
#include <string>

#include "base/result.h"
#include "payload/json_fwd.h"
#include "payload/screenshot_preferences.h"

namespace os {
class Env;
}

namespace native_runtime::quick_screenshot {

inline constexpr std::string_view kPreferencesFile = "quick-screenshot.json";

using ScreenshotPreferences = payload::screenshot::Preferences;

ScreenshotPreferences load_screenshot_preferences(os::Env& env);
// The folder's error text, or "screenshot:storage-failed". The file is
// replaced as a whole, so a failed write keeps the old preferences.
base::Status save_screenshot_preferences(os::Env& env, const ScreenshotPreferences& preferences);

// {"error","history","registered","shortcut"}: the reply of "preferences".
payload::Json screenshot_preferences_json(const ScreenshotPreferences& preferences,
                                          const std::optional<std::string>& registered_shortcut,
                                          const std::optional<std::string>& shortcut_error);

}  // namespace native_runtime::quick_screenshot
