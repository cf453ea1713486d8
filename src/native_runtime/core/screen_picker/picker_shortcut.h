#pragma once
// The picker's global shortcut (default "Ctrl+Shift+C"): the stored text in
// "screen-picker-shortcut.json" in the product data folder, and the live
// registration in ScreenPickerShortcutState. While global shortcuts are off
// the text is still checked and stored, but nothing is registered. Files go
// through the caller's Env.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/poisonable_mutex.h"
#include "base/result.h"
#include "native_runtime/shortcuts/service.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace native_runtime::core::screen_picker {

inline constexpr std::string_view kDefaultPickerShortcut = "Ctrl+Shift+C";
inline constexpr std::string_view kPickerShortcutFile = "screen-picker-shortcut.json";
inline constexpr std::string_view kPoisonedLock = base::kPoisonedLockText;

// The whole content of the settings file; null means the user cleared it.
struct ScreenPickerShortcutConfig {
  std::optional<std::string> shortcut;
};

// What both commands answer.
struct ScreenPickerShortcutInfo {
  std::string value;  // the stored text, "" when cleared
  std::string default_value;
  bool enabled = false;  // a text is stored
  std::optional<std::string> registered;
  bool error = false;
};

// Managed state: the registered text behind a lock that every registration
// change holds from start to end, and the registration-failed flag.
class ScreenPickerShortcutState {
 public:
  // Runs `work(current)` under the lock; once a holder ended by an exception
  // the lock stays poisoned and every later call fails with kPoisonedLock.
  template <class F>
  auto with_lock(F&& work) -> decltype(work(std::declval<std::optional<std::string>&>())) {
    return lock_.with_lock([&] { return work(current_); });
  }
  bool poisoned() const { return lock_.poisoned(); }
  bool registration_failed() const { return registration_failed_.load(); }
  void set_registration_failed(bool failed) { registration_failed_.store(failed); }

 private:
  base::PoisonableMutex lock_{kPoisonedLock};
  std::optional<std::string> current_;
  std::atomic<bool> registration_failed_{false};
};

// The file's text: the key "shortcut" with the text or null, indented by
// two spaces, no line break at the end.
std::string screen_picker_config_text(const std::optional<std::string>& shortcut);

// The stored shortcut; the default when the folder, the file or a valid
// record is missing, none when the user cleared it.
std::optional<std::string> load_screen_picker_shortcut(os::Env& env);

// Replaces the settings file atomically; the failing step's text on failure.
base::Status store_screen_picker_shortcut(os::Env& env, const std::optional<std::string>& shortcut);

// The handler to register: runs `open` on a key press, nothing on a release.
shortcuts::ShortcutHandler picker_key_handler(std::function<void()> open);

// Makes the registration match `next` (none removes it). A new shortcut is
// registered before the old one is removed; on any failure the old
// registration, the state and the flag stay as they were.
base::Status apply_screen_picker_shortcut(ScreenPickerShortcutState& state, shortcuts::ShortcutService& service,
                                          const std::optional<std::string>& next,
                                          const shortcuts::ShortcutHandler& handler);

// Start-up (and switching global shortcuts on): registers the stored
// shortcut when shortcuts are on, else removes it; a failure only sets the
// registration-failed flag.
void init_screen_picker_shortcut(os::Env& env, ScreenPickerShortcutState& state, shortcuts::ShortcutService& service,
                                 const shortcuts::ShortcutHandler& handler);

// Body of `get_screen_picker_shortcut`.
base::Result<ScreenPickerShortcutInfo> get_screen_picker_shortcut(os::Env& env, ScreenPickerShortcutState& state);

// Body of `set_screen_picker_shortcut`: checks, registers (or only probes
// while shortcuts are off) and stores. With `allow_conflict` true a taken or
// input-method shortcut is stored unregistered and flagged.
base::Result<ScreenPickerShortcutInfo> set_screen_picker_shortcut(os::Env& env, ScreenPickerShortcutState& state,
                                                                  shortcuts::ShortcutService& service,
                                                                  const std::optional<std::string>& shortcut,
                                                                  const std::optional<bool>& allow_conflict,
                                                                  const shortcuts::ShortcutHandler& handler);

}  // namespace native_runtime::core::screen_picker

template <>
struct payload::RecordTraits<native_runtime::core::screen_picker::ScreenPickerShortcutConfig> {
  using Config = native_runtime::core::screen_picker::ScreenPickerShortcutConfig;
  static constexpr std::string_view name = "ScreenPickerShortcutConfig";
  static constexpr auto fields = std::tuple{payload::field("shortcut", &Config::shortcut)};
};
