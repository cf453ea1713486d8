#pragma once
// A shell backend without a display: windows are records with labels and
// state, events are recorded (and optionally passed to a sink as they
// happen), and a thread of its own stands in for the main thread's event
// loop. Used by the IPC probe and by tests, which can also play the user
// (close a window, choose a tray item, press a hot key) and inject faults.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/builder.h"
#include "shell/invoke.h"
#include "shell/shortcuts.h"
#include "shell/types.h"
#include "shell/webview.h"
#include "shell/window_options.h"

namespace shell {

struct RecordedEvent {
  std::string name;
  std::optional<std::string> target;  // none: sent to every window
  std::string payload_json;
};

// An event as it reached the page handlers of one webview.
struct RecordedDelivery {
  std::string webview;
  std::string event;
  std::vector<std::uint64_t> ids;
  std::string payload_json;
};

struct RecordedScript {
  std::string webview;
  std::string body;
  ScriptArguments arguments;
};

struct HeadlessOptions {
  // Runtime of the asynchronous commands; the global one when null.
  base::Runtime* runtime = nullptr;
  // Empty: $XDG_DATA_HOME (else $HOME/.local/share) joined with the identifier.
  std::filesystem::path app_data_dir;
  std::string identifier = "com.plovarix.desktop";
  std::string version = "0.0.0";
  // The first is the primary monitor and every window's current one.
  std::vector<Monitor> monitors{Monitor{"headless-0", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
  // The environment of the application and its tools; the process's own when
  // null. Must outlive the application.
  os::Env* env = nullptr;
};

// A layered surface made for a headless window (see NativeWindow).
struct HeadlessSurfaceState {
  bool shown = false;
  PhysicalPoint at;
  PhysicalSize size;
  std::uint64_t below = 0;     // the handle it was last stacked under
  int updates = 0;             // content updates so far
  std::uint8_t max_alpha = 0;  // of the last content
};

// What a headless window currently is.
struct HeadlessWindowState {
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
  bool decorated = true;
  bool resizable = true;
  bool always_on_top = false;
  bool shadow = true;
  std::string title;
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  LogicalSize size{800, 600};
  LogicalPosition position;
  bool native_mapped = true;  // the platform window's own visibility
  bool native_gone = false;   // the platform window no longer exists
  // The layered surface made through its platform window, while it exists.
  std::optional<HeadlessSurfaceState> surface;
  // Operations in the order they were asked for ("show", "set_size 1400x887", ...).
  std::vector<std::string> operations;
};

// Faults a test injects into one window.
struct HeadlessFaults {
  std::set<std::string> failing;     // operation names that fail
  bool native_hide_ignored = false;  // the platform window stays mapped, whoever hides it
  bool native_gone = false;          // the platform window no longer exists
  std::optional<std::optional<Monitor>> current_monitor;  // overrides the first monitor
  bool cloaked = false;  // the platform window is on another desktop
  // Runs (on the main thread, without locks held) inside every update and
  // show of the window's layered surface.
  std::function<void()> during_surface_update;
};

namespace headless_detail {
class HeadlessWindow;
class HeadlessWebview;
}  // namespace headless_detail

class HeadlessApp final : public AppHandle, public std::enable_shared_from_this<HeadlessApp> {
 public:
  static std::shared_ptr<HeadlessApp> create(HeadlessOptions options = {});
  ~HeadlessApp() override;

  // A window hosting webviews with the given labels; none given means one
  // webview labelled like the window. An existing label is returned as it is.
  std::shared_ptr<Window> create_window(const std::string& label, std::vector<std::string> webview_labels = {});
  base::Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;

  void set_invoke_handler(InvokeHandler handler);
  void set_event_sink(std::function<void(const RecordedEvent&)> sink);
  std::vector<RecordedEvent> events() const;
  void clear_events();
  std::vector<RecordedDelivery> deliveries() const;

  void set_window_event_handler(WindowEventHandler handler);
  void set_run_event_handler(RunEventHandler handler);

  // Delivers one call from the window's first webview on the main thread and
  // waits for its answer. A missing window is created first.
  InvokeResponse invoke(const std::string& window_label, std::string command, InvokePayload payload,
                        Headers headers = {});

  // The user or the system asks a window to close; waits for the handler.
  void request_close(const std::string& label);
  // Reports a window event to the window-event handler and waits.
  void report_window_event(const std::string& label, WindowEvent event);
  // Reports a change of the platform window to its hooks and waits. Window
  // operations (show, minimize, set_size, ...) report Changed by themselves,
  // posted to the main thread as the system would.
  void report_native_event(const std::string& label, NativeEventKind kind);

  std::optional<HeadlessWindowState> window_state(const std::string& label) const;
  void set_faults(const std::string& label, HeadlessFaults faults);

  // Plays a menu choice or an icon click on a tray icon; waits for the handler.
  base::Status choose_tray_item(const std::string& tray_id, const std::string& item_id);
  base::Status click_tray_icon(const std::string& tray_id, TrayIconEvent event);
  // Whether a notification area shows the icon (it does unless told).
  base::Status set_tray_reachable(const std::string& tray_id, bool reachable);

  // Answers the scripts run in pages (every script answers "null" without one).
  using ScriptHandler =
      std::function<base::Result<std::string>(const std::string& webview, const std::string& body,
                                              const ScriptArguments& arguments)>;
  void set_script_handler(ScriptHandler handler);
  std::vector<RecordedScript> scripts() const;
  void set_page_alive(const std::string& webview, bool alive);
  // Unloaded: the view has not committed its first document (empty url()).
  void set_page_loaded(const std::string& webview, bool loaded);

  // Presses or releases a registered hot key; false when none is registered.
  bool press_hotkey(const Hotkey& hotkey, HotkeyState state);

  // The code of the exit that went ahead, once the Exit event ran.
  std::optional<int> exit_code() const;
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) const;
  // Exit requests seen by the run-event handler, in order.
  std::vector<std::optional<int>> exit_requests() const;

  // Stops the main-thread loop; tasks still queued are dropped.
  void stop_main_loop();

  std::shared_ptr<AppHandle> shared_handle() override { return shared_from_this(); }
  std::shared_ptr<Window> get_window(std::string_view label) const override;
  std::shared_ptr<Webview> get_webview(std::string_view label) const override;
  std::vector<std::shared_ptr<Window>> windows() const override;
  base::Result<std::vector<Monitor>> monitors() const override;
  bool is_main_thread() const override;
  void post_to_main_thread(std::function<void()> task) override;
  base::Runtime& runtime() const override;
  base::Result<std::filesystem::path> app_data_dir() const override;
  void request_exit(int code) override;
  base::Result<std::shared_ptr<TrayIcon>> add_tray_icon(TrayIconOptions options) override;
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) const override;
  GlobalShortcuts* global_shortcuts() override;

 protected:
  base::Status deliver_event(const std::string* target, std::string_view event, std::string_view payload_json) override;

 private:
  friend class headless_detail::HeadlessWindow;
  friend class headless_detail::HeadlessWebview;
  struct Impl;
  explicit HeadlessApp(HeadlessOptions options);
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
