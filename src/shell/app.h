#pragma once
// The application as the command layer and the tools see it: its windows and
// webviews by label, events, managed state, the tray, dialogs, global hot
// keys and the main thread. Backends (headless/, gtk/) implement the abstract
// parts; an operation a backend does not offer fails with not_supported_text().
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/app_info.h"
#include "shell/listeners.h"
#include "shell/not_supported.h"
#include "shell/state_registry.h"
#include "shell/tray.h"
#include "shell/types.h"
#include "shell/window_options.h"

namespace base {
class Runtime;
}
namespace os {
class Env;
}

namespace shell {

class Dialogs;
class GlobalShortcuts;
class Webview;
class Window;

class AppHandle {
 public:
  AppHandle();
  virtual ~AppHandle();

  // The owning handle of this application, for work that outlives a call.
  virtual std::shared_ptr<AppHandle> shared_handle() = 0;

  // Sends an event to every window. `payload_json` is the payload's JSON text.
  // A name outside letters, digits, "-", "/", ":" and "_" is refused.
  base::Status emit(std::string_view event, std::string_view payload_json);
  // Sends an event to the windows labelled `label` only.
  base::Status emit_to(std::string_view label, std::string_view event, std::string_view payload_json);

  virtual std::shared_ptr<Window> get_window(std::string_view label) const = 0;
  virtual std::shared_ptr<Webview> get_webview(std::string_view label) const = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
  // Every monitor of the display, in the display's order: physical pixels of
  // the root window and a scale of DPI / 96.
  virtual base::Result<std::vector<Monitor>> monitors() const {
    return std::unexpected(not_supported_text("monitors"));
  }
  // Opens a window with its webview; an existing label is refused.
  virtual base::Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) {
    (void)options;
    return std::unexpected(not_supported_text("create_window"));
  }

  StateRegistry& states() { return states_; }
  const StateRegistry& states() const { return states_; }
  // The program's own wiring (service interfaces and the like) that is not
  // one of the managed states.
  StateRegistry& services() { return services_; }
  const StateRegistry& services() const { return services_; }
  // Page handlers of "plugin:event|listen".
  ListenerRegistry& listeners() { return listeners_; }

  const AppInfo& info() const { return info_; }
  void set_info(AppInfo info) { info_ = std::move(info); }

  virtual bool is_main_thread() const = 0;
  // Queues a task for the main thread's event loop. A loop that is shutting
  // down destroys the task without running it.
  virtual void post_to_main_thread(std::function<void()> task) = 0;

  // The async runtime of the asynchronous commands (the global one unless a
  // backend was given another).
  virtual base::Runtime& runtime() const;

  // The environment the application and its tools run in: the process's own
  // unless the backend was given another (a test's home). Variables, folders,
  // the clock and files are reached through it.
  os::Env& env() const { return *env_; }

  // The per-user application data folder (roaming data + the identifier).
  virtual base::Result<std::filesystem::path> app_data_dir() const = 0;
  // Where the logging plugin keeps its file: $XDG_STATE_HOME (else
  // ~/.local/state) joined with the identifier and "logs".
  virtual base::Result<std::filesystem::path> app_log_dir() const;

  // Asks the application to exit with `code`; the run-event handler sees
  // the request on the main thread and may hold it back.
  virtual void request_exit(int code) {
    (void)code;
  }

  virtual base::Result<std::shared_ptr<TrayIcon>> add_tray_icon(TrayIconOptions options) {
    (void)options;
    return std::unexpected(not_supported_text("add_tray_icon"));
  }
  virtual std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) const {
    (void)id;
    return nullptr;
  }

  // The pages' interface language, "zh" for Chinese and "en" for anything
  // else ("en" until told): the shell's own texts (the edit menu of text
  // fields) and the system's dialogs follow it. Any thread.
  void set_interface_language(std::string_view lang);
  std::string interface_language() const;

  // Null when the backend offers none.
  virtual Dialogs* dialogs() { return nullptr; }
  virtual GlobalShortcuts* global_shortcuts() { return nullptr; }

 protected:
  // The backend's part of a change of the interface language.
  virtual void apply_interface_language(const std::string& lang) { (void)lang; }
  // `target` is null for an event to every window.
  virtual base::Status deliver_event(const std::string* target, std::string_view event,
                                     std::string_view payload_json) = 0;
  // A backend given an Env uses it from its construction on; null keeps the
  // process's own.
  void use_env(os::Env* env);
  // $XDG_DATA_HOME (else $HOME/.local/share) joined with the identifier.
  base::Result<std::filesystem::path> default_app_data_dir() const;

 private:
  std::unique_ptr<os::Env> own_env_;
  os::Env* env_;
  StateRegistry states_;
  StateRegistry services_;
  ListenerRegistry listeners_;
  AppInfo info_;
  mutable std::mutex language_mutex_;
  std::string interface_language_ = "en";
};

}  // namespace shell
