/*
 * Loads and stores the screenshot preferences as one small JSON file and builds the reply that
 * describes them. Loading turns each failure into defaults, while saving reports it, so a caller
 * learns of a lost change but not of an unreadable file.
 */
#include "native_runtime/quick_screenshot/preferences.h"

#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/quick_screenshot/errors.h"
#include "os/env.h"
#include "os/files.h"
#include "payload/json.h"

namespace native_runtime::quick_screenshot {
namespace {

// 1048576 bytes.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// Gives null instead of leaving the key out, so the reply has the same four keys each time.
payload::Json optional_text(const std::optional<std::string>& text) {
  return text ? payload::Json(*text) : payload::Json(nullptr);
}

}  // namespace

ScreenshotPreferences load_screenshot_preferences(os::Env& env) {
  auto folder = core::data_folder::product_data_dir(env);
  if (!folder) return {};
  auto text = env.read_file(*folder / kPreferencesFile, kMaxFileBytes, os::Follow::No);
  if (!text) return {};
  auto preferences = payload::screenshot::read_preferences_text(*text);
  return preferences ? *preferences : ScreenshotPreferences{};
}

base::Status save_screenshot_preferences(os::Env& env, const ScreenshotPreferences& preferences) {
  auto folder = core::data_folder::product_data_dir(env);
  if (!folder) return base::fail(folder.error());
  // The folder may not exist before the first save.
  if (!env.create_directories(*folder)) return fail(kStorageFailed);
  const std::string text = payload::screenshot::preferences_to_json(preferences);
  if (!os::replace_file_atomically(env, *folder / kPreferencesFile, text)) return fail(kStorageFailed);
  return base::ok();
}

// "shortcut" is what is stored, "registered" what the caller says is active; they differ, for
// example, after a save with global shortcuts off.
payload::Json screenshot_preferences_json(const ScreenshotPreferences& preferences,
                                          const std::optional<std::string>& registered_shortcut,
                                          const std::optional<std::string>& shortcut_error) {
  payload::Json reply = payload::Json::object();
  reply["shortcut"] = optional_text(preferences.shortcut);
  reply["history"] = preferences.history;
  reply["registered"] = optional_text(registered_shortcut);
  reply["error"] = optional_text(shortcut_error);
  return reply;
}

}  // namespace native_runtime::quick_screenshot
