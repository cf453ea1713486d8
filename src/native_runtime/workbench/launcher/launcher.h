#pragma once
// The launcher: a system-wide shortcut (Ctrl+Alt+Shift+F6 unless the user
// chose another) that brings the main window forward and tells its page to
// open the launcher. The choice lives in "launcher.json" in the application
// data folder; the live registration, the last failure to put it in force
// and an unacknowledged press live in LauncherState. A new shortcut is
// registered before the old one is released, so a failure leaves the old
// one working.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/shortcuts/service.h"
#include "os/env.h"
#include "payload/json.h"

namespace native_runtime::workbench::launcher {

inline constexpr std::string_view kLauncherFile = "launcher.json";
inline constexpr std::string_view kDefaultLauncherShortcut = "Ctrl+Alt+Shift+F6";
// The shortcut of earlier versions; an input-method shortcut, so never taken.
inline constexpr std::string_view kPreviousDefaultShortcut = "Ctrl+Shift+Space";
inline constexpr std::string_view kLauncherOpenEvent = "plovarix-launcher-open";
inline constexpr std::string_view kInvalidAction = "Invalid action";
inline constexpr std::string_view kUnknownLauncherAction = "Unknown launcher action";

// `registered` and `error` each behind a lock of its own, held only to copy
// or replace the value (never both, never across a call to the shortcut
// service); `pending` on its own.
class LauncherState {
 public:
  std::optional<std::string> registered() const;
  void set_registered(std::optional<std::string> value);
  std::optional<std::string> error() const;
  void set_error(std::optional<std::string> value);

  std::atomic<bool> pending{false};

 private:
  mutable std::mutex registered_lock_;
  std::optional<std::string> registered_;
  mutable std::mutex error_lock_;
  std::optional<std::string> error_;
};

// Where the launcher's settings live and its keys go.
struct LauncherContext {
  os::Env& env;
  // The application data folder as the shell resolves it (or its error).
  base::Result<std::filesystem::path> app_data;
  shortcuts::ShortcutService& service;
  // Runs on_launcher_shortcut for this application.
  shortcuts::ShortcutHandler handler;
};

// What a press does to the application's windows.
class LauncherWindows {
 public:
  virtual ~LauncherWindows() = default;
  virtual bool main_exists() = 0;
  // Un-minimised, shown and focused.
  virtual void show_main() = 0;
  // "plovarix-launcher-open" with null to every page; a failure is ignored.
  virtual void announce_open() = 0;
};

// The stored shortcut (the default without a readable file, none when the
// user switched it off); an unversioned file holding the previous default
// reads as the default. Never writes.
std::optional<std::string> load_launcher_settings(os::Env& env, const base::Result<std::filesystem::path>& app_data);

// Makes the launcher's registration `desired` (none releases it).
base::Status register_launcher_shortcut(LauncherState& state, const LauncherContext& context,
                                        const std::optional<std::string>& desired);

// Start-up and switching global shortcuts on: the stored shortcut, when
// shortcuts are on; a failure goes into `error`.
void apply_launcher_shortcut(LauncherState& state, const LauncherContext& context);

// The key handler: a press marks `pending`, brings main forward and, with a
// main window, announces the opening.
void on_launcher_shortcut(LauncherState& state, LauncherWindows& windows, shortcuts::KeyState key);

// {"error","pending","registered","shortcut"}.
payload::Json launcher_status(LauncherState& state, os::Env& env, const base::Result<std::filesystem::path>& app_data);

// Whether the request saves a new shortcut ("save"), which only the main
// window's page may ask for.
bool launcher_request_saves(const payload::Json& request);

// Body of `launcher_settings`: "ack", "status" or "save".
base::Result<payload::Json> handle_launcher_request(LauncherState& state, const LauncherContext& context,
                                                    const payload::Json& request);

}  // namespace native_runtime::workbench::launcher
