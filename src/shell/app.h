#pragma once
// The desktop webview shell as the command layer and the tools see it: the
// application handle, its windows and webviews, events, managed state, the
// tray, dialogs, global hot keys and the hand-off to the main thread.
// Backends (headless.h, gtk/) implement the abstract parts; a window
// operation a backend does not offer fails with not_supported_text().
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/listeners.h"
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

class AppHandle;
class Dialogs;
class GlobalShortcuts;

// What a drag out of a window offers drop targets: the same bytes under
// each target ("text/uri-list", "UTF8_STRING", ...).
struct DragOutOffer {
  std::vector<std::string> targets;
  std::string bytes;
};
// Called on the main thread when a drag out ends: whether a drop target
// took the data as a copy.
using DragOutDone = std::function<void(bool copied)>;

// "`OPERATION` is not supported by this shell"
std::string not_supported_text(std::string_view operation);

class NativeWindow;

// A program's hook on one platform window. The shell calls it on the main
// thread for every change of the window and holds it until the window is
// destroyed; Destroyed is its last call.
class NativeSubclass {
 public:
  virtual ~NativeSubclass() = default;
  virtual void on_native_event(NativeWindow& window, NativeEventKind kind) = 0;
};

// A top-level surface of the program's own that shows premultiplied pixels
// with their alpha, never takes the pointer, the keyboard or the focus, and
// goes with the object. Main thread only. Errors are the system's
// description of the failure.
class LayeredSurface {
 public:
  virtual ~LayeredSurface() = default;
  virtual std::uint64_t handle() const = 0;
  // Takes `pixels` (size.width x size.height, top row first, 4 bytes a pixel:
  // blue, green, red, alpha, premultiplied) as its content, with its top-left
  // corner at `at`. Does not show a hidden surface.
  virtual base::Status update(std::span<const std::uint8_t> pixels, PhysicalSize size, PhysicalPoint at) = 0;
  // Shows the surface at `at` with `size`, directly below `owner` in the
  // stacking order.
  virtual base::Status show_below(const NativeWindow& owner, PhysicalPoint at, PhysicalSize size) = 0;
  virtual void hide() = 0;
};

// The platform window beneath a shell window (an X11 window for the GTK
// backend), asked and changed directly rather than through the shell. Every
// call is carried to the main thread and awaited.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual std::uint64_t handle() const = 0;
  // Whether the handle still names a window.
  virtual bool exists() const = 0;
  // Hides (unmaps) the window without activating anything.
  virtual base::Status hide() = 0;
  virtual bool is_visible() const = 0;

  // Removes the window's clipping shape; the error is the system's
  // description ("... (os error N)").
  virtual base::Status clear_clip_region() { return unsupported("clear_clip_region"); }
  virtual base::Result<NativeWindowState> state() const { return unsupported("state"); }
  // The client area's size, and the screen position of its top-left corner.
  virtual base::Result<PhysicalSize> client_size() const { return unsupported("client_size"); }
  virtual base::Result<PhysicalPoint> client_origin() const { return unsupported("client_origin"); }
  // The bounds of the monitor the window is on, or nearest to.
  virtual base::Result<PhysicalRect> nearest_monitor() const { return unsupported("nearest_monitor"); }
  // Dots per inch of the window's pixels (96 at scale 1); 0 when unknown.
  virtual std::uint32_t dpi() const { return 0; }
  virtual base::Result<std::unique_ptr<LayeredSurface>> create_layered_surface() const {
    return unsupported("create_layered_surface");
  }
  // One hook per id; the shell keeps it until the window is destroyed.
  virtual base::Status add_subclass(std::uint32_t id, std::shared_ptr<NativeSubclass> subclass) {
    (void)id;
    (void)subclass;
    return unsupported("add_subclass");
  }
  virtual std::shared_ptr<NativeSubclass> find_subclass(std::uint32_t id) const {
    (void)id;
    return nullptr;
  }

 protected:
  static std::unexpected<std::string> unsupported(std::string_view operation) {
    return std::unexpected(not_supported_text(operation));
  }
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Labels of the webviews the window hosts, in creation order.
  virtual std::vector<std::string> webview_labels() const = 0;
  // The application the window belongs to; null once it is gone.
  virtual std::shared_ptr<AppHandle> app() const { return nullptr; }

  // Window operations; each is carried to the main thread and awaited.
  virtual base::Status show() { return unsupported("show"); }
  virtual base::Status hide() { return unsupported("hide"); }
  // Asks the window to close: the window-event handler may prevent it.
  virtual base::Status close() { return unsupported("close"); }
  virtual base::Status destroy() { return unsupported("destroy"); }
  virtual base::Status minimize() { return unsupported("minimize"); }
  virtual base::Status unminimize() { return unsupported("unminimize"); }
  virtual base::Status maximize() { return unsupported("maximize"); }
  virtual base::Status unmaximize() { return unsupported("unmaximize"); }
  virtual base::Status set_focus() { return unsupported("set_focus"); }
  // Shows a hidden window again where it was, without giving it the focus.
  virtual base::Status show_without_focus() { return unsupported("show_without_focus"); }
  // Shows a hidden window again minimised, without giving it the focus.
  virtual base::Status show_minimized_without_focus() { return unsupported("show_minimized_without_focus"); }
  virtual base::Result<bool> is_visible() const { return unsupported("is_visible"); }
  virtual base::Result<bool> is_minimized() const { return unsupported("is_minimized"); }
  virtual base::Result<bool> is_maximized() const { return unsupported("is_maximized"); }
  virtual base::Result<bool> is_fullscreen() const { return unsupported("is_fullscreen"); }
  virtual base::Status set_fullscreen(bool) { return unsupported("set_fullscreen"); }
  virtual base::Result<bool> is_decorated() const { return unsupported("is_decorated"); }
  virtual base::Status set_decorations(bool) { return unsupported("set_decorations"); }
  virtual base::Status set_shadow(bool) { return unsupported("set_shadow"); }
  virtual base::Result<bool> is_resizable() const { return unsupported("is_resizable"); }
  virtual base::Status set_resizable(bool) { return unsupported("set_resizable"); }
  virtual base::Status set_always_on_top(bool) { return unsupported("set_always_on_top"); }
  virtual base::Status set_title(std::string) { return unsupported("set_title"); }
  virtual base::Result<std::string> title() const { return unsupported("title"); }
  // None removes the limit.
  virtual base::Status set_min_size(std::optional<LogicalSize>) { return unsupported("set_min_size"); }
  virtual base::Status set_max_size(std::optional<LogicalSize>) { return unsupported("set_max_size"); }
  virtual base::Status set_size(LogicalSize) { return unsupported("set_size"); }
  virtual base::Result<LogicalSize> inner_size() const { return unsupported("inner_size"); }
  virtual base::Status set_position(LogicalPosition) { return unsupported("set_position"); }
  virtual base::Result<LogicalPosition> outer_position() const { return unsupported("outer_position"); }
  // Centres the window in its monitor's work area.
  virtual base::Status center() { return unsupported("center"); }
  // Moves the window with the pointer while the primary button is down.
  virtual base::Status start_dragging() { return unsupported("start_dragging"); }
  virtual base::Result<double> scale_factor() const { return unsupported("scale_factor"); }
  // None when the window is on no monitor.
  virtual base::Result<std::optional<Monitor>> current_monitor() const { return unsupported("current_monitor"); }
  virtual base::Result<std::optional<Monitor>> primary_monitor() const { return unsupported("primary_monitor"); }
  virtual base::Result<std::shared_ptr<NativeWindow>> native_window() const { return unsupported("native_window"); }
  // Whether the pointer's primary button is down now.
  virtual base::Result<bool> primary_button_down() const { return unsupported("primary_button_down"); }
  // Starts dragging `offer` out of the window with the copy action only,
  // while the primary button is down; `done` follows when the drag ends.
  virtual base::Status begin_drag_out(DragOutOffer, DragOutDone) { return unsupported("begin_drag_out"); }

 protected:
  static std::unexpected<std::string> unsupported(std::string_view operation) {
    return std::unexpected(not_supported_text(operation));
  }
};

// A script result: the JSON text of the returned value ("null" for none).
using ScriptDone = std::function<void(base::Result<std::string>)>;
// Arguments of a script function: names and string values.
using ScriptArguments = std::vector<std::pair<std::string, std::string>>;

class Webview {
 public:
  virtual ~Webview() = default;
  virtual const std::string& label() const = 0;
  // The hosting window; nothing once it is gone.
  virtual std::shared_ptr<Window> window() const = 0;
  // The address of the page shown, empty before the first load.
  virtual std::string url() const { return {}; }
  // False once the page's content process has gone away.
  virtual bool page_alive() const { return true; }
  // Runs `body` as the body of an async function in the page's own script
  // world with `arguments` bound as parameters (never spliced into the
  // text); `done` (may be empty) gets the awaited result on the main thread.
  virtual void call_function(std::string body, ScriptArguments arguments, ScriptDone done) {
    (void)body;
    (void)arguments;
    if (done) done(std::unexpected(not_supported_text("call_function")));
  }
};

struct AppInfo {
  std::string identifier = "com.plovarix.desktop";
  std::string product_name = "plovarix-desktop";
  std::string version = "0.0.0";
};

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

inline constexpr std::string_view kMainThreadTaskDropped = "main thread task was dropped";

namespace detail {

template <class R>
struct MainThreadJob {
  using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  std::optional<Stored> value;
  std::function<R()> work;

  void run() {
    std::optional<Stored> out;
    try {
      if constexpr (std::is_void_v<R>) {
        work();
        out = true;
      } else {
        out = work();
      }
    } catch (...) {
      // A failed task counts as one that did not run.
    }
    finish(std::move(out));
  }
  void finish(std::optional<Stored> out) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      value = std::move(out);
      done = true;
    }
    ready.notify_all();
  }
};

}  // namespace detail

// Runs `work` on the main thread and waits for it; directly when the caller is
// already there. Fails with kMainThreadTaskDropped when the loop dropped it.
template <class F>
auto run_on_main_thread(AppHandle& app, F work) -> base::Result<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if (app.is_main_thread()) {
    if constexpr (std::is_void_v<R>) {
      work();
      return {};
    } else {
      return work();
    }
  }
  using Job = detail::MainThreadJob<R>;
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  // The holder's destruction without a run tells the waiter the task was dropped.
  struct Holder {
    std::shared_ptr<Job> job;
    ~Holder() {
      if (job) job->finish(std::nullopt);
    }
  };
  auto holder = std::make_shared<Holder>();
  holder->job = job;
  app.post_to_main_thread([holder] { holder->job->run(); });
  holder.reset();
  std::unique_lock lock(job->mutex);
  job->ready.wait(lock, [&] { return job->done; });
  if (!job->value) return base::fail(std::string(kMainThreadTaskDropped));
  if constexpr (std::is_void_v<R>) {
    return {};
  } else {
    return std::move(*job->value);
  }
}

}  // namespace shell
