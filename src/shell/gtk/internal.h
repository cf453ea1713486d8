#pragma once
// Pieces of the GTK backend shared by its source files. Everything that
// touches a GTK or WebKit object runs on the main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/dialogs.h"
#include "shell/gtk/gtk_app.h"
#include "shell/main_thread.h"
#include "shell/native_window.h"
#include "shell/routing.h"
#include "shell/shortcuts.h"
#include "shell/tray.h"
#include "shell/webview.h"
#include "shell/window.h"

namespace shell::gtk {

inline constexpr char kIpcScheme[] = "ipc";
inline constexpr char kAssetProtocolScheme[] = "asset";

// Tasks for the main thread. A closed queue drops what it holds and every
// later task, so waiters learn that their task will not run.
struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;
  bool closed = false;

  void post(std::shared_ptr<MainQueue> self, std::function<void()> task);
  void drain();
  void close();
};

class GtkShellWindow;
class GtkShellWebview;

// Runs `work` on the main thread and waits; a gone application or a dropped
// task is an error. Status-returning work is flattened.
template <class F>
auto on_main(const std::weak_ptr<GtkApp>& weak, F work) -> decltype(work()) {
  using R = decltype(work());
  auto app = weak.lock();
  if (!app) return std::unexpected(std::string("the application is gone"));
  auto result = run_on_main_thread(*app, std::move(work));
  if (!result) return std::unexpected(result.error());
  return R(std::move(*result));
}

class GtkShellWebview final : public Webview {
 public:
  GtkShellWebview(std::string label, std::weak_ptr<GtkApp> app) : label_(std::move(label)), app_(std::move(app)) {}
  const std::string& label() const override { return label_; }
  std::shared_ptr<Window> window() const override;
  std::string url() const override;
  bool page_alive() const override { return alive_.load(); }
  void call_function(std::string body, ScriptArguments arguments, ScriptDone done) override;

  // Main thread only.
  void attach(WebKitWebView* view, std::weak_ptr<GtkShellWindow> window);
  WebKitWebView* view() const { return view_; }
  void set_url(std::string url);
  void set_alive(bool alive) { alive_.store(alive); }
  void detach();

 private:
  std::string label_;
  std::weak_ptr<GtkApp> app_;
  std::weak_ptr<GtkShellWindow> window_;
  WebKitWebView* view_ = nullptr;
  mutable std::mutex mutex_;
  std::string url_;
  std::atomic<bool> alive_{true};
};

class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  GtkShellWindow(WindowOptions options, std::weak_ptr<GtkApp> app);
  ~GtkShellWindow() override;

  const std::string& label() const override { return options_.label; }
  std::vector<std::string> webview_labels() const override { return {options_.label}; }
  std::shared_ptr<AppHandle> app() const override { return app_.lock(); }

  base::Status show() override;
  base::Status hide() override;
  base::Status close() override;
  base::Status destroy() override;
  base::Status minimize() override;
  base::Status unminimize() override;
  base::Status maximize() override;
  base::Status unmaximize() override;
  base::Status set_focus() override;
  base::Status show_without_focus() override;
  base::Status show_minimized_without_focus() override;
  base::Result<bool> is_visible() const override;
  base::Result<bool> is_minimized() const override;
  base::Result<bool> is_maximized() const override;
  base::Result<bool> is_fullscreen() const override;
  base::Status set_fullscreen(bool value) override;
  base::Result<bool> is_decorated() const override;
  base::Status set_decorations(bool value) override;
  base::Status set_shadow(bool value) override;
  base::Result<bool> is_resizable() const override;
  base::Status set_resizable(bool value) override;
  base::Status set_always_on_top(bool value) override;
  base::Status set_title(std::string title) override;
  base::Result<std::string> title() const override;
  base::Status set_min_size(std::optional<LogicalSize> size) override;
  base::Status set_max_size(std::optional<LogicalSize> size) override;
  base::Status set_size(LogicalSize size) override;
  base::Result<LogicalSize> inner_size() const override;
  base::Status set_position(LogicalPosition position) override;
  base::Result<LogicalPosition> outer_position() const override;
  base::Status center() override;
  base::Status start_dragging() override;
  base::Result<double> scale_factor() const override;
  base::Result<std::optional<Monitor>> current_monitor() const override;
  base::Result<std::optional<Monitor>> primary_monitor() const override;
  base::Result<std::shared_ptr<NativeWindow>> native_window() const override;
  base::Result<bool> primary_button_down() const override;
  base::Status begin_drag_out(DragOutOffer offer, DragOutDone done) override;

  // Main thread only.
  base::Status build(GtkApp& app, WebKitWebContext* context, const std::shared_ptr<GtkShellWebview>& webview);
  GtkWindow* gtk_window() const { return window_; }
  // The close path of both the system's request and close(): true when the
  // window-event handler let it go.
  bool run_close_request();
  void on_destroyed();
  void destroy_now();
  void destroy_later();
  // Root position and size of the window; moves and resizes are told apart.
  void on_configure(int x, int y, int width, int height);
  void on_state(GdkWindowState state);
  void on_scale_changed();
  void apply_geometry_hints();
  // Hooks on the platform window.
  base::Status add_subclass(std::uint32_t id, std::shared_ptr<NativeSubclass> subclass);
  std::shared_ptr<NativeSubclass> find_subclass(std::uint32_t id) const;
  bool has_subclasses() const { return !subclasses_.empty(); }
  void notify_subclasses(NativeEventKind kind);
  // The X11 window, and the window manager's frame around it (0 for none).
  unsigned long xid() const { return xid_; }
  unsigned long frame_xid() const { return frame_xid_; }
  void set_frame_xid(unsigned long frame) { frame_xid_ = frame; }

 private:
  std::unexpected<std::string> gone() const;

  WindowOptions options_;
  std::weak_ptr<GtkApp> app_;
  GtkWindow* window_ = nullptr;
  std::shared_ptr<GtkShellWebview> webview_;
  GdkWindowState state_ = GdkWindowState(0);
  int last_x_ = 0;
  int last_y_ = 0;
  int last_width_ = 0;
  int last_height_ = 0;
  int last_scale_ = 0;
  bool shadow_ = true;
  // The resizing the user is allowed. GTK's own flag is also on while the
  // window is (or is about to be) maximised or full screen: the window
  // manager fits only a resizable window to the screen.
  bool resizable_ = false;
  bool stretching_ = false;
  // The size before maximising or full screen, asked for again on the way
  // back while the size is fixed: GTK would otherwise fix the size it has at
  // that moment, which is still the screen's when the state change comes
  // before the window manager's new size.
  std::optional<std::pair<int, int>> unstretched_size_;
  void apply_resizable();
  void stretch();
  void unstretch();
  gulong destroy_handler_ = 0;
  GdkDisplay* display_ = nullptr;
  unsigned long xid_ = 0;
  unsigned long frame_xid_ = 0;
  std::vector<std::pair<std::uint32_t, std::shared_ptr<NativeSubclass>>> subclasses_;
};

// The platform window beneath a shell window (native_window.cpp). Its calls
// are carried to the main thread.
std::shared_ptr<NativeWindow> make_native_window(std::weak_ptr<GtkApp> app, std::weak_ptr<GtkShellWindow> owner,
                                                 GdkDisplay* display, unsigned long xid);
// The same, for a window of a Wayland session, through GDK alone.
std::shared_ptr<NativeWindow> make_gdk_native_window(std::weak_ptr<GtkApp> app, std::weak_ptr<GtkShellWindow> owner);
// Starts passing the X11 events that the hooks of platform windows care
// about to them (once per application); the frame of `window` is watched.
void watch_native_events(GtkApp& app, GtkShellWindow& window);
void unwatch_native_events(GtkApp& app);

// Wayland overlays and decorations (overlay.cpp). init_overlay_surface runs
// before the window is realized and answers whether the window became a
// layer-shell surface; the move and position calls answer none (false) for
// other windows.
bool is_wayland_display(GdkDisplay* display);
bool init_overlay_surface(GtkWindow* window, const WindowOptions& options);
bool is_overlay_surface(GtkWindow* window);
bool move_overlay_surface(GtkWindow* window, LogicalPosition position);
std::optional<LogicalPosition> overlay_surface_position(GtkWindow* window);
void cover_output_without_layers(GtkWindow* window, const WindowOptions& options);
void decline_server_decorations(GtkWidget* widget);

std::shared_ptr<TrayIcon> make_tray_icon(GtkApp& app, TrayIconOptions options, std::string& error);
std::unique_ptr<Dialogs> make_dialogs(std::weak_ptr<GtkApp> app);

std::unique_ptr<GlobalShortcuts> make_hotkeys(std::weak_ptr<GtkApp> app);
// The clipboard of a Wayland desktop without data control, through GTK's
// (focused_clipboard.cpp): installed for os/clipboard at start where needed,
// and removed at the end. Main thread.
void install_focused_clipboard_if_needed(GtkApp& app);
void remove_focused_clipboard();

// Monitor records in physical pixels.
Monitor monitor_record(GdkMonitor* monitor);

struct GtkApp::Impl {
  AppSpec spec;
  Router router;
  std::thread::id main_thread;
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  GtkApplication* application = nullptr;
  bool gtk_ready = false;
  bool built = false;
  bool exiting = false;
  int exit_code = 0;
  std::vector<std::string> arguments;

  mutable std::mutex mutex;
  std::vector<std::shared_ptr<GtkShellWindow>> windows;
  std::vector<std::shared_ptr<GtkShellWebview>> webviews;
  std::vector<std::shared_ptr<TrayIcon>> trays;

  // Main thread only.
  std::map<WebKitWebView*, std::weak_ptr<GtkShellWebview>> by_view;
  std::map<std::string, WebKitWebContext*> contexts;
  std::unique_ptr<Dialogs> dialogs;
  std::unique_ptr<GlobalShortcuts> hotkeys;
  guint handover_registration = 0;
  // The connection the hand-over object is registered on (held: the
  // application no longer gives it once its loop has ended).
  GDBusConnection* handover_bus = nullptr;
  bool native_events_watched = false;
  std::vector<gulong> screen_handlers;
  // Exit signals and the session's end (session_end.cpp).
  std::vector<guint> signal_sources;
  gulong query_end_handler = 0;
  guint logout_inhibit_cookie = 0;
  bool exit_signalled = false;

  std::shared_ptr<GtkShellWebview> webview_for(WebKitWebView* view) const;
  void forget_window(const std::string& label);
};

// Schemes and web contexts (schemes.cpp).
WebKitWebContext* web_context_for(GtkApp& app, const std::optional<std::string>& data_folder);
// Page handling of one webview: guard, permissions, scripts (webview.cpp).
void connect_webview(GtkApp& app, WebKitWebView* view);
WebKitUserContentManager* make_content_manager(GtkApp& app);
// Tells the window's pages that it cannot show translucent pixels: the root
// element carries data-window-opaque.
void mark_opaque_window(WebKitUserContentManager* manager);
// Files dropped from other programs reach the page of window `label` as
// drag-and-drop events with paths (file_drop.cpp).
void connect_file_drops(GtkApp& app, WebKitWebView* view, const std::string& label);
// The IPC bridge every page gets before its own scripts run.
std::string bridge_script();
// The function body that hands one event to the page's handlers.
std::string receive_event_body();

// Single instance over the session bus (single_instance.cpp). Returns an exit
// code when this launch handed over (or was refused) and must end.
std::optional<int> claim_single_instance(GtkApp& app);

// Exit signals and the end of the desktop session start the ordered exit
// (session_end.cpp). Main thread, around the event loop.
void watch_session_end(GtkApp& app);
void unwatch_session_end(GtkApp& app);

}  // namespace shell::gtk
