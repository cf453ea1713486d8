// Windows of the GTK backend: one GtkWindow holding one WebKitWebView.
#include <cmath>

#include "shell/gtk/internal.h"
#include "shell/window_page_events.h"

#include <gdk/gdkx.h>
// Xlib's macros would rewrite our names.
#undef Status

namespace shell::gtk {
namespace {

// GDK gives logical units, and the result is in device pixels. At scale 2, a rectangle at x 1920
// with width 1280 becomes x 3840 and width 2560. Negative sizes are clamped to 0 before the cast,
// since they would wrap to huge unsigned values; negative positions are valid and stay.
PhysicalRect physical(const GdkRectangle& r, int scale) {
  return PhysicalRect{r.x * scale, r.y * scale, static_cast<std::uint32_t>(std::max(0, r.width * scale)),
                      static_cast<std::uint32_t>(std::max(0, r.height * scale))};
}

// Runs for a close that comes from the window manager, such as the title bar button. On FALSE, GTK
// goes on to destroy the widget, which leads to on_destroyed.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  // True keeps the window: the handler prevented the close.
  return window->run_close_request() ? FALSE : TRUE;
}

void on_destroy(GtkWidget*, gpointer data) { static_cast<GtkShellWindow*>(data)->on_destroyed(); }

// FALSE lets GTK's own handling of the event continue; the window only listens in. The same holds
// for the state and focus handlers below.
gboolean on_configure_event(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  static_cast<GtkShellWindow*>(data)->on_configure(event->x, event->y, event->width, event->height);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<GtkShellWindow*>(data)->on_state(event->new_window_state);
  return FALSE;
}

void on_scale(GObject*, GParamSpec*, gpointer data) { static_cast<GtkShellWindow*>(data)->on_scale_changed(); }

// Serves both focus-in and focus-out; event->in tells them apart. The native handler hears of the
// change before the page does.
gboolean on_focus_change(GtkWidget* widget, GdkEventFocus* event, gpointer data) {
  (void)widget;
  auto* window = static_cast<GtkShellWindow*>(data);
  auto app = std::static_pointer_cast<GtkApp>(window->app());
  if (!app) return FALSE;
  if (app->impl().spec.on_window_event) {
    WindowEvent focus{WindowEventKind::Focused};
    focus.focused = event->in != 0;
    app->impl().spec.on_window_event(*window, focus);
  }
  base::ignore_result(app->emit_to(window->label(), kWindowFocusEvent, focus_payload(event->in != 0)),
                      "a notice only; a closed window needs none");
  return FALSE;
}

// Ctrl+Q is the desktop's quit key; the handler decides what it means here.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  // The default mask drops lock keys such as Caps Lock and Num Lock, and comparing for equality
  // refuses further modifiers, so Ctrl+Shift+Q does not match. Lowering the key value is still
  // needed, because Caps Lock turns q into Q.
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->keyval) != GDK_KEY_q) return FALSE;
  auto* window = static_cast<GtkShellWindow*>(data);
  auto app = std::static_pointer_cast<GtkApp>(window->app());
  if (app && app->impl().spec.on_window_event) {
    // The handler may quit and drop the window's last outside reference while the window is still
    // being used here.
    auto keep = window->shared_from_this();
    app->impl().spec.on_window_event(*window, WindowEvent{WindowEventKind::QuitRequested});
  }
  // The key is consumed even without a handler, so it does not travel on to the page.
  return TRUE;
}

}  // namespace

Monitor monitor_record(GdkMonitor* monitor) {
  Monitor out;
  // Both rectangles are converted with this monitor's own scale. The lower bound of 1 keeps a zero
  // scale from collapsing them to nothing.
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle geometry;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  // GDK may have no model name for a monitor; the name then keeps its default.
  if (const char* model = gdk_monitor_get_model(monitor)) out.name = model;
  out.bounds = physical(geometry, scale);
  out.work_area = physical(work, scale);
  out.scale_factor = scale;
  return out;
}

// ---- webview ----

std::shared_ptr<Window> GtkShellWebview::window() const {
  // The weak pointer is turned into a strong one under the lock, so the caller gets either a
  // window that stays alive while it is held, or null.
  std::lock_guard lock(mutex_);
  return window_.lock();
}

std::string GtkShellWebview::url() const {
  std::lock_guard lock(mutex_);
  return url_;
}

// Called when a load commits, so url() names the document that is really showing and not one still
// on its way.
void GtkShellWebview::set_url(std::string url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

// The view is borrowed: the window's container owns it. The mutex covers window_ and url_, while
// view_ stays outside it, because call_function reads it only in the part that runs on the main
// thread.
void GtkShellWebview::attach(WebKitWebView* view, std::weak_ptr<GtkShellWindow> window) {
  view_ = view;
  std::lock_guard lock(mutex_);
  window_ = std::move(window);
}

// From here on a script call that was queued earlier finds no view and reports that the webview is
// gone, instead of touching a destroyed widget.
void GtkShellWebview::detach() {
  view_ = nullptr;
  alive_.store(false);
}

namespace {

// Carries the callback through the single pointer that GLib's asynchronous calls offer.
// call_function allocates it and script_finished frees it.
struct ScriptCall {
  ScriptDone done;
};

void script_finished(GObject* source, GAsyncResult* result, gpointer data) {
  // Ownership comes back first, so every return below frees the call.
  std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // Even when nobody waits for the result, the call has to be finished and whatever it returned
  // released.
  if (!call->done) {
    if (error) g_error_free(error);
    if (value) g_object_unref(value);
    return;
  }
  if (!value) {
    // The message is copied before the error that owns it is freed.
    std::string text = error ? error->message : "the script did not run";
    if (error) g_error_free(error);
    call->done(std::unexpected(std::move(text)));
    return;
  }
  // undefined has no JSON form, so a script that returns nothing is reported as "null", as is a
  // value that cannot be converted. A string result arrives with its JSON quotes: ok becomes "ok".
  std::string json = "null";
  if (!jsc_value_is_undefined(value)) {
    if (char* text = jsc_value_to_json(value, 0)) {
      json = text;
      g_free(text);
    }
  }
  g_object_unref(value);
  call->done(std::move(json));
}

}  // namespace

// May be called from any thread. Off the main thread the work is posted and this returns at once.
// An empty done is allowed. When the app is gone, done runs right here on the calling thread.
void GtkShellWebview::call_function(std::string body, ScriptArguments arguments, ScriptDone done) {
  auto app = app_.lock();
  if (!app) {
    if (done) done(std::unexpected(std::string("the application is gone")));
    return;
  }
  // Fetched through the app to get a shared reference, which keeps the webview alive until a
  // posted run has been executed. Whether the view itself still exists is checked only then.
  auto self = std::static_pointer_cast<GtkShellWebview>(app->get_webview(label_));
  auto run = [self, body = std::move(body), arguments = std::move(arguments), done = std::move(done)]() mutable {
    if (!self || !self->view_) {
      if (done) done(std::unexpected(std::string("the webview is gone")));
      return;
    }
    // Every argument goes over as a string, keyed by the parameter name under which the function
    // body sees it. Structured values therefore have to be sent as JSON text and parsed on the
    // page side.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [name, value] : arguments) {
      g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_string(value.c_str()));
    }
    GVariant* args = g_variant_builder_end(&builder);
    // The null world name means the page's own script world, the one in which the bridge global
    // lives. The length is passed along, so the body is not measured by its terminator.
    webkit_web_view_call_async_javascript_function(self->view_, body.c_str(), static_cast<gssize>(body.size()), args,
                                                   nullptr, nullptr, nullptr, script_finished,
                                                   new ScriptCall{std::move(done)});
  };
  if (app->is_main_thread()) {
    run();
  } else {
    app->post_to_main_thread(std::move(run));
  }
}

// ---- window ----

GtkShellWindow::GtkShellWindow(WindowOptions options, std::weak_ptr<GtkApp> app)
    : options_(std::move(options)), app_(std::move(app)), shadow_(options_.shadow), resizable_(options_.resizable) {}

GtkShellWindow::~GtkShellWindow() = default;

// std::unexpected converts to a Status as well as to any Result, so all the controls can share
// this one answer.
std::unexpected<std::string> GtkShellWindow::gone() const { return base::fail("window `" + options_.label + "` is gone"); }

// The whole set of hints is replaced each time, so a limit that was cleared vanishes because its
// mask bit is missing. Sizes are rounded to whole logical units: a minimum width of 400.6 becomes
// 401.
void GtkShellWindow::apply_geometry_hints() {
  if (!window_) return;
  GdkGeometry geometry{};
  int mask = 0;
  if (options_.min_inner_size) {
    geometry.min_width = static_cast<int>(std::lround(options_.min_inner_size->width));
    geometry.min_height = static_cast<int>(std::lround(options_.min_inner_size->height));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (options_.max_inner_size) {
    geometry.max_width = static_cast<int>(std::lround(options_.max_inner_size->width));
    geometry.max_height = static_cast<int>(std::lround(options_.max_inner_size->height));
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GdkWindowHints(mask));
}

// The object must already be held by a shared_ptr, because the webview is handed weak_from_this.
// The order matters: window properties and visual first, then the view and its signals, then
// realizing, and only then the load and the first show.
base::Status GtkShellWindow::build(GtkApp& app, WebKitWebContext* context,
                                   const std::shared_ptr<GtkShellWebview>& webview) {
  webview_ = webview;
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(widget);
  gtk_window_set_title(window_, options_.title.c_str());
  gtk_window_set_decorated(window_, options_.decorations ? TRUE : FALSE);
  gtk_window_set_default_size(window_, static_cast<int>(std::lround(options_.inner_size.width)),
                              static_cast<int>(std::lround(options_.inner_size.height)));
  // A window that starts maximised or full screen must be resizable for that time, even if it is
  // meant to be fixed. No earlier size is recorded on this path, so unstretch later restores only
  // the flag.
  stretching_ = options_.maximized || options_.fullscreen;
  apply_resizable();
  gtk_window_set_keep_above(window_, options_.always_on_top ? TRUE : FALSE);
  gtk_window_set_keep_below(window_, options_.always_on_bottom ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window_, options_.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(window_, options_.skip_pager ? TRUE : FALSE);
  gtk_window_set_accept_focus(window_, options_.focusable ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window_, options_.focus ? TRUE : FALSE);
  gtk_window_set_deletable(window_, options_.closable ? TRUE : FALSE);
  if (options_.visible_on_all_workspaces) gtk_window_stick(window_);
  if (options_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (options_.position) {
    gtk_window_move(window_, static_cast<int>(std::lround(options_.position->x)),
                    static_cast<int>(std::lround(options_.position->y)));
  }
  // Transparency that was asked for is given up only if the options say so and the screen has no
  // compositor. With opaque_without_compositor off, the window stays translucent even without one.
  const bool translucent = options_.transparent && (!options_.opaque_without_compositor ||
                                                    gdk_screen_is_composited(gtk_widget_get_screen(widget)));
  if (translucent) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    // The visual has to be chosen before the widget is realized, as the native window is created
    // with it. App-paintable then stops GTK from filling the window with the theme's background.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  apply_geometry_hints();

  WebKitUserContentManager* content = make_content_manager(app);
  // Only a window that wanted transparency and did not get it is marked; one that was opaque by
  // choice needs no hint for its page.
  if (options_.transparent && !translucent) mark_opaque_window(content);
  // Context and content manager can be given only at construction, hence g_object_new with
  // properties. The view takes its own reference on the manager, so the local one is dropped right
  // after.
  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                   "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, options_.devtools ? TRUE : FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  // Pages may start sound and video by themselves, without a click first.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (app.impl().spec.mock_capture_devices) {
    g_object_set(settings, "enable-mock-capture-devices", TRUE, nullptr);
  }
  // A see-through window is not enough: the web view paints a white background of its own unless
  // that is cleared too.
  if (translucent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  // The view must be known to the webview and to by_view before signals are connected, since the
  // load handlers find their webview through that map.
  webview->attach(view, weak_from_this());
  app.impl().by_view[view] = webview;
  connect_webview(app, view);
  if (options_.drag_drop_enabled) connect_file_drops(app, view, options_.label);
  // The container takes over the view's floating reference, so the view is destroyed together with
  // the window.
  gtk_container_add(GTK_CONTAINER(widget), view_widget);
  gtk_widget_show(view_widget);

  // These handlers get a plain pointer to this object, so it has to outlive the widget or at least
  // its destroy signal.
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), this);
  destroy_handler_ = g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure_event), this);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(on_scale), this);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key_press), this);
  init_overlay_surface(window_, options_);
  // Realizing creates the GdkWindow without showing it. That makes the scale and the X11 id
  // available even for a window that starts hidden.
  gtk_widget_realize(widget);
  decline_server_decorations(widget);
  last_scale_ = gtk_widget_get_scale_factor(widget);
  // Elsewhere an xid_ of 0 means that there is no X11 window; the hooks are then fed from GTK's
  // events instead.
  if (GdkWindow* gdk = gtk_widget_get_window(widget); gdk && GDK_IS_X11_WINDOW(gdk)) {
    display_ = gdk_window_get_display(gdk);
    xid_ = GDK_WINDOW_XID(gdk);
  }

  std::string start = options_.url;
  // A value without a scheme is a path inside the app: "index.html" and "/index.html" both become
  // the app origin plus "/index.html", and an empty one becomes the origin plus "/". A full
  // address is loaded unchanged.
  if (start.find("://") == std::string::npos) {
    while (!start.empty() && start.front() == '/') start.erase(0, 1);
    start = app_origin(app.impl().spec.asset_scheme) + "/" + start;
  }
  webkit_web_view_load_uri(view, start.c_str());

  // Asked for before the window is shown, so that it appears in its final state and does not jump
  // there.
  if (options_.maximized) gtk_window_maximize(window_);
  if (options_.fullscreen) gtk_window_fullscreen(window_);
  cover_output_without_layers(window_, options_);
  if (options_.visible) gtk_widget_show(widget);
  return base::ok();
}

// Returns true when the close may go on. on_delete and close() both ask through here, so the
// handler sees one kind of request whatever its source. Without an app or a handler, nothing can
// object.
bool GtkShellWindow::run_close_request() {
  auto app = std::static_pointer_cast<GtkApp>(this->app());
  // Lives on the stack and reaches the handler as a pointer, so the decision must be made before
  // the handler returns.
  CloseRequest close;
  if (app && app->impl().spec.on_window_event) {
    // The handler may drop the last outside reference; keep this window alive.
    auto keep = shared_from_this();
    app->impl().spec.on_window_event(*this, WindowEvent{WindowEventKind::CloseRequested, &close});
  }
  return !close.prevented();
}

void GtkShellWindow::on_destroyed() {
  // forget_window below may release the app's reference to this window, and members are still used
  // after it.
  auto keep = shared_from_this();
  // The hooks are told first, while the native ids and window_ are still in place. This happens
  // even when the app is already gone.
  notify_subclasses(NativeEventKind::Destroyed);
  auto app = std::static_pointer_cast<GtkApp>(this->app());
  // The map entry has to go before detach, because detach clears the very pointer that serves as
  // its key.
  if (webview_ && webview_->view() && app) app->impl().by_view.erase(webview_->view());
  if (webview_) webview_->detach();
  // From here on each control finds no window and answers with gone().
  window_ = nullptr;
  if (!app) return;
  app->listeners().forget_webview(options_.label);
  app->impl().forget_window(options_.label);
  // Sent last, so a handler that looks at the app's windows no longer finds this one among them.
  if (app->impl().spec.on_window_event) app->impl().spec.on_window_event(*this, WindowEvent{WindowEventKind::Destroyed});
}

// GTK sends configure events for moves, resizes and also for no change at all, so position and
// size are compared with the last known values and reported separately.
void GtkShellWindow::on_configure(int x, int y, int width, int height) {
  auto app = std::static_pointer_cast<GtkApp>(this->app());
  if (!app || !window_) return;
  // Without an X11 window this is where the hooks learn of changes, and they hear of every
  // configure event, even one that changes nothing.
  if (xid_ == 0) notify_subclasses(NativeEventKind::Changed);
  if (x != last_x_ || y != last_y_) {
    last_x_ = x;
    last_y_ = y;
    if (app->impl().spec.on_window_event) app->impl().spec.on_window_event(*this, WindowEvent{WindowEventKind::Moved});
  }
  if (width == last_width_ && height == last_height_) return;
  last_width_ = width;
  last_height_ = height;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  WindowEvent resized{WindowEventKind::Resized};
  // Listeners get device pixels: 800 by 600 at scale 2 is reported as 1600 by 1200. The stored
  // values stay logical, so that on_scale_changed can convert them anew.
  resized.width = static_cast<std::uint32_t>(width * scale);
  resized.height = static_cast<std::uint32_t>(height * scale);
  if (app->impl().spec.on_window_event) app->impl().spec.on_window_event(*this, resized);
  base::ignore_result(app->emit_to(options_.label, kWindowResizedEvent, resized_payload(resized.width, resized.height)),
                      "a notice only; a closed window needs none");
}

// GTK's flag is the caller's wish or a running stretch, whichever is true. A fixed window that is
// being maximised is resizable for GTK, although resizable_ stays false.
void GtkShellWindow::apply_resizable() {
  if (window_) gtk_window_set_resizable(window_, resizable_ || stretching_ ? TRUE : FALSE);
}

// stretching_ is cleared first, so that the last call can make a fixed window fixed again. The old
// size is requested before that. A resizable window gets no resize here, and the stored size is
// dropped either way.
void GtkShellWindow::unstretch() {
  stretching_ = false;
  if (window_ && !resizable_ && unstretched_size_) {
    gtk_window_resize(window_, unstretched_size_->first, unstretched_size_->second);
  }
  unstretched_size_.reset();
  apply_resizable();
}

void GtkShellWindow::on_state(GdkWindowState state) {
  const auto stretched = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
  const bool was_stretched = (state_ & stretched) != 0;
  // Stored before the hooks run, so a hook that asks for the state gets the new one. The old value
  // was needed first, to see whether a stretch has ended.
  state_ = state;
  if (xid_ == 0) notify_subclasses(NativeEventKind::Changed);
  // Back from maximised or full screen: the fixed size returns.
  if (was_stretched && (state & stretched) == 0 && stretching_) unstretch();
}

// Prepares a window to be maximised or made full screen and must run before that request. A fixed
// window would otherwise still carry equal minimum and maximum sizes, which a window manager may
// take as a reason to refuse.
void GtkShellWindow::stretch() {
  const auto stretched = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
  // The size is recorded only from the normal state. Going full screen from maximised keeps the
  // size stored first, not the maximised one.
  if (window_ && !stretching_ && (state_ & stretched) == 0) {
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    if (width > 0 && height > 0) unstretched_size_.emplace(width, height);
  }
  stretching_ = true;
  apply_resizable();
  // GTK sends the new size hints only with its next layout, after the
  // request to maximise: the window manager would still see a fixed size.
  GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  // Without a GdkWindow there is nothing to send the hints to; the flag set above still counts.
  if (!gdk) return;
  // Only the minimum is sent. The maximum is left out on purpose here, so that it does not limit
  // the stretched window.
  GdkGeometry geometry{};
  int mask = 0;
  if (options_.min_inner_size) {
    geometry.min_width = static_cast<int>(std::lround(options_.min_inner_size->width));
    geometry.min_height = static_cast<int>(std::lround(options_.min_inner_size->height));
    mask |= GDK_HINT_MIN_SIZE;
  }
  gdk_window_set_geometry_hints(gdk, &geometry, GdkWindowHints(mask));
}

void GtkShellWindow::on_scale_changed() {
  if (!window_) return;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  // The notification may come without a new value; listeners hear only of real changes.
  if (scale == last_scale_) return;
  last_scale_ = scale;
  notify_subclasses(NativeEventKind::ScaleChanged);
  auto app = std::static_pointer_cast<GtkApp>(this->app());
  if (!app) return;
  WindowEvent changed{WindowEventKind::ScaleFactorChanged};
  changed.scale_factor = scale;
  if (app->impl().spec.on_window_event) app->impl().spec.on_window_event(*this, changed);
  // The logical size often stays the same when the scale changes, and on_configure then reports no
  // resize. So the new pixel size travels with this event: 800 by 600 going from scale 1 to 2
  // arrives as 1600 by 1200.
  base::ignore_result(app->emit_to(options_.label, kWindowScaleChangedEvent,
                                   scale_changed_payload(scale, static_cast<std::uint32_t>(last_width_ * scale),
                                                         static_cast<std::uint32_t>(last_height_ * scale))),
                      "a notice only; a closed window needs none");
}

// window_ is tested inside the lambda and not before it, because the widget may be destroyed
// between the call and the moment the lambda runs. The other controls follow the same pattern.
base::Status GtkShellWindow::show() {
  return on_main(app_, [this]() -> base::Status {
    if (!window_) return gone();
    gtk_widget_show(GTK_WIDGET(window_));
    return base::ok();
  });
}

base::Status GtkShellWindow::hide() {
  return on_main(app_, [this]() -> base::Status {
    if (!window_) return gone();
    gtk_widget_hide(GTK_WIDGET(window_));
    return base::ok();
  });
}

// The window goes from the loop, never from inside the call that asked: that
// call may come from the window's own page.
void GtkShellWindow::destroy_later() {
  auto app = std::static_pointer_cast<GtkApp>(this->app());
  if (!app) return;
  // The posted task holds only a weak reference, so a window that goes away in the meantime is not
  // kept alive for it. A second request does no harm either: destroy_now then finds window_ empty.
  std::weak_ptr<GtkShellWindow> weak = weak_from_this();
  app->post_to_main_thread([weak] {
    if (auto window = weak.lock()) window->destroy_now();
  });
}

// Destroying the widget emits the destroy signal, which runs on_destroyed and clears window_.
void GtkShellWindow::destroy_now() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

// Asks the handler itself, because destroying a widget sends no delete-event. The result is ok
// even when the handler prevents the close; it only says that the request was delivered.
base::Status GtkShellWindow::close() {
  return on_main(app_, [this]() -> base::Status {
    if (!window_) return gone();
    if (run_close_request()) destroy_later();
    return base::ok();
  });
}

// Skips the close request, so the handler cannot prevent this one and only hears of the Destroyed
// event.
base::Status GtkShellWindow::destroy() {
  return on_main(app_, [this]() -> base::Status {
    if (!window_) return gone();
    destroy_later();
    return base::ok();
  });
}

// A request to the window manager. state_ follows with the next state event, so is_minimized may
// still say false right after this call.
base::Status GtkShellWindow::minimize() {
  return on_main(app_, [this]() -> base::Status {
    if (!window_) return gone();
    gtk_window_iconify(window_);
    return base::ok();
  });
}

base::Status GtkShellWindow::unminimize() {
  return on_main(app_, [this]() -> base::Status {
    if (!window_) return gone();
    gtk_window_deiconify(window_);
    return base::ok();
  });
}

base::Status GtkShellWindow::maximize() {
  return on_main(app_, [this]() -> base::Status {
    if (!window_) return gone();
    stretch();
    gtk_window_maximize(window_);
    return base::ok();
  });
}

base::Status GtkShellWindow::unmaximize() {
  return on_main(app_, [this]() -> base::Status {
    if (!window_) return gone();
    // If the window really was maximised, state_ still says so at this point, and on_state
    // completes the return once the change is reported.
    gtk_window_unmaximize(window_);
    // A maximise the window manager never carried out ends here as well.
    if ((state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0 && stretching_) unstretch();
    return base::ok();
  });
}

base::Status GtkShellWindow::set_focus() {
  return on_main(app_, [this]() -> base::Status {
    if (!window_) return gone();
    // Presenting also shows a hidden window and brings back a minimised one, so this does more
    // than move the focus.
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    return base::ok();
  });
}

// Focus-on-map off for this one map: the window manager leaves the focus
// where it is.
base::Status GtkShellWindow::show_without_focus() {
  return on_main(app_, [this]() -> base::Status {
    if (!window_) return gone();
    gtk_window_set_focus_on_map(window_, FALSE);
    gtk_widget_show(GTK_WIDGET(window_));
    // Back to the configured value, so that a later plain show() treats the focus as the options
    // ask.
    gtk_window_set_focus_on_map(window_, options_.focus ? TRUE : FALSE);
    return base::ok();
  });
}

// Iconifying an unmapped window makes it map iconic.
base::Status GtkShellWindow::show_minimized_without_focus() {
  return on_main(app_, [this]() -> base::Status {
    if (!window_) return gone();
    gtk_window_set_focus_on_map(window_, FALSE);
    gtk_window_iconify(window_);
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_set_focus_on_map(window_, options_.focus ? TRUE : FALSE);
    return base::ok();
  });
}

// Touches GTK and the hook list directly, without going through on_main, so it belongs on the main
// thread. Ids are unique per window, and a hook stays registered until the Destroyed event.
base::Status GtkShellWindow::add_subclass(std::uint32_t id, std::shared_ptr<NativeSubclass> subclass) {
  auto app = std::static_pointer_cast<GtkApp>(this->app());
  // A Wayland window has no X11 window; GTK's own events tell its hooks.
  const bool wayland = window_ && is_wayland_display(gtk_widget_get_display(GTK_WIDGET(window_)));
  // An id of 0 is accepted only on Wayland; on any other display it means there is nothing to
  // hook.
  if (!window_ || !app || (xid_ == 0 && !wayland)) return gone();
  if (find_subclass(id)) return base::fail("the window has a hook with this id already");
  subclasses_.emplace_back(id, std::move(subclass));
  watch_native_events(*app, *this);
  return base::ok();
}

std::shared_ptr<NativeSubclass> GtkShellWindow::find_subclass(std::uint32_t id) const {
  for (const auto& [key, hook] : subclasses_) {
    if (key == id) return hook;
  }
  return nullptr;
}

// The hooks are copied first: one may add another while it runs, which could reallocate the list
// under the loop. The copies also keep each hook alive during its call. For Destroyed the list is
// emptied beforehand, so no hook hears anything after it.
void GtkShellWindow::notify_subclasses(NativeEventKind kind) {
  if (subclasses_.empty()) return;
  std::vector<std::shared_ptr<NativeSubclass>> hooks;
  for (const auto& [id, hook] : subclasses_) hooks.push_back(hook);
  if (kind == NativeEventKind::Destroyed) subclasses_.clear();
  auto native = xid_ != 0 ? make_native_window(app_, weak_from_this(), display_, xid_)
                          : make_gdk_native_window(app_, weak_from_this());
  for (const auto& hook : hooks) hook->on_native_event(*native, kind);
}

base::Result<bool> GtkShellWindow::is_visible() const {
  return on_main(app_, [this]() -> base::Result<bool> {
    if (!window_) return gone();
    // This is the widget's visible flag, so a minimised window still counts as visible.
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  });
}

base::Result<bool> GtkShellWindow::is_minimized() const {
  return on_main(app_, [this]() -> base::Result<bool> {
    if (!window_) return gone();
    return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

base::Result<bool> GtkShellWindow::is_maximized() const {
  return on_main(app_, [this]() -> base::Result<bool> {
    if (!window_) return gone();
    return gtk_window_is_maximized(window_) != FALSE;
  });
}

base::Result<bool> GtkShellWindow::is_fullscreen() const {
  return on_main(app_, [this]() -> base::Result<bool> {
    if (!window_) return gone();
    // Answers from the last reported state, not from the last request, and so lags behind
    // set_fullscreen until the window manager has acted.
    return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  });
}

base::Status GtkShellWindow::set_fullscreen(bool value) {
  return on_main(app_, [this, value]() -> base::Status {
    if (!window_) return gone();
    if (value) {
      stretch();
      gtk_window_fullscreen(window_);
    } else {
      // Leaving only sends the request. The fixed size and the resizable flag return in on_state,
      // once the window has really left full screen.
      gtk_window_unfullscreen(window_);
    }
    return base::ok();
  });
}

base::Result<bool> GtkShellWindow::is_decorated() const {
  return on_main(app_, [this]() -> base::Result<bool> {
    if (!window_) return gone();
    return gtk_window_get_decorated(window_) != FALSE;
  });
}

base::Status GtkShellWindow::set_decorations(bool value) {
  return on_main(app_, [this, value]() -> base::Status {
    if (!window_) return gone();
    gtk_window_set_decorated(window_, value ? TRUE : FALSE);
    return base::ok();
  });
}

base::Status GtkShellWindow::set_shadow(bool value) {
  // A frameless window draws its own shadow; the flag is only kept.
  return on_main(app_, [this, value]() -> base::Status {
    if (!window_) return gone();
    shadow_ = value;
    return base::ok();
  });
}

base::Result<bool> GtkShellWindow::is_resizable() const {
  return on_main(app_, [this]() -> base::Result<bool> {
    if (!window_) return gone();
    // The caller's setting, not GTK's flag, which is switched on for a while during a stretch.
    return resizable_;
  });
}

base::Status GtkShellWindow::set_resizable(bool value) {
  return on_main(app_, [this, value]() -> base::Status {
    if (!window_) return gone();
    resizable_ = value;
    // During a stretch a false has no visible effect yet; unstretch applies it when the window
    // returns to normal.
    apply_resizable();
    return base::ok();
  });
}

base::Status GtkShellWindow::set_always_on_top(bool value) {
  return on_main(app_, [this, value]() -> base::Status {
    if (!window_) return gone();
    gtk_window_set_keep_above(window_, value ? TRUE : FALSE);
    return base::ok();
  });
}

base::Status GtkShellWindow::set_title(std::string title) {
  return on_main(app_, [this, title = std::move(title)]() -> base::Status {
    if (!window_) return gone();
    gtk_window_set_title(window_, title.c_str());
    return base::ok();
  });
}

base::Result<std::string> GtkShellWindow::title() const {
  return on_main(app_, [this]() -> base::Result<std::string> {
    if (!window_) return gone();
    const char* text = gtk_window_get_title(window_);
    // GTK returns null for a window without a title; std::string must not be built from that.
    return std::string(text ? text : "");
  });
}

base::Status GtkShellWindow::set_min_size(std::optional<LogicalSize> size) {
  return on_main(app_, [this, size]() -> base::Status {
    if (!window_) return gone();
    // Kept in the options because stretch reads the minimum from there too. An empty value removes
    // the limit.
    options_.min_inner_size = size;
    apply_geometry_hints();
    return base::ok();
  });
}

base::Status GtkShellWindow::set_max_size(std::optional<LogicalSize> size) {
  return on_main(app_, [this, size]() -> base::Status {
    if (!window_) return gone();
    // Unlike the minimum, this limit is not part of the hints that stretch sends, so it does not
    // hold a window back from being maximised.
    options_.max_inner_size = size;
    apply_geometry_hints();
    return base::ok();
  });
}

base::Status GtkShellWindow::set_size(LogicalSize size) {
  return on_main(app_, [this, size]() -> base::Status {
    if (!window_) return gone();
    const int width = static_cast<int>(std::lround(size.width));
    const int height = static_cast<int>(std::lround(size.height));
    // Tested after rounding, so 0.4 is refused as 0 while 0.5 passes as 1.
    if (width <= 0 || height <= 0) return base::fail("a window size must be positive");
    // A fixed-size window takes its size from the default size; a free one from resize.
    gtk_window_set_default_size(window_, width, height);
    gtk_window_resize(window_, width, height);
    return base::ok();
  });
}

base::Result<LogicalSize> GtkShellWindow::inner_size() const {
  return on_main(app_, [this]() -> base::Result<LogicalSize> {
    if (!window_) return gone();
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    return LogicalSize{static_cast<double>(width), static_cast<double>(height)};
  });
}

base::Status GtkShellWindow::set_position(LogicalPosition position) {
  return on_main(app_, [this, position]() -> base::Status {
    if (!window_) return gone();
    // An overlay surface that takes the move is done here, and outer_position asks the overlay
    // first as well, so the two agree on the coordinates.
    if (move_overlay_surface(window_, position)) return base::ok();
    gtk_window_move(window_, static_cast<int>(std::lround(position.x)), static_cast<int>(std::lround(position.y)));
    return base::ok();
  });
}

base::Result<LogicalPosition> GtkShellWindow::outer_position() const {
  return on_main(app_, [this]() -> base::Result<LogicalPosition> {
    if (!window_) return gone();
    if (auto overlay = overlay_surface_position(window_)) return *overlay;
    int x = 0;
    int y = 0;
    gtk_window_get_position(window_, &x, &y);
    return LogicalPosition{static_cast<double>(x), static_cast<double>(y)};
  });
}

base::Status GtkShellWindow::center() {
  return on_main(app_, [this]() -> base::Status {
    if (!window_) return gone();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // Prefers the monitor the window is on, then the primary one, then the first in the list. The
    // primary step alone would not do, since a display may name none.
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return base::fail("the window is on no monitor");
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    // Sizes set a moment ago may not be applied yet: take what was asked for.
    int wanted_width = 0;
    int wanted_height = 0;
    // GTK gives -1 for a side that was never set, so only positive values replace the current
    // size.
    gtk_window_get_default_size(window_, &wanted_width, &wanted_height);
    if (wanted_width > 0) width = wanted_width;
    if (wanted_height > 0) height = wanted_height;
    // The offset of the work area counts, as it leaves out panels and may lie on a second monitor.
    // For a work area at 0, 30 of 1920 by 1050 and a window of 800 by 600 this gives x 560 and y
    // 255.
    gtk_window_move(window_, work.x + (work.width - width) / 2, work.y + (work.height - height) / 2);
    return base::ok();
  });
}

base::Status GtkShellWindow::start_dragging() {
  return on_main(app_, [this]() -> base::Status {
    if (!window_) return gone();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return base::fail("no pointer to drag with");
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Button 1 is named as the one being held, so this fits a call made while the primary button
    // is down. The window manager then carries the move until the release.
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
    return base::ok();
  });
}

base::Result<double> GtkShellWindow::scale_factor() const {
  return on_main(app_, [this]() -> base::Result<double> {
    if (!window_) return gone();
    // GTK 3 knows only whole scale factors; the double is for the shared interface.
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  });
}

base::Result<std::optional<Monitor>> GtkShellWindow::current_monitor() const {
  return on_main(app_, [this]() -> base::Result<std::optional<Monitor>> {
    if (!window_) return gone();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    // Being on no monitor is a valid answer here, an empty optional and not an error.
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_record(monitor));
  });
}

base::Result<std::optional<Monitor>> GtkShellWindow::primary_monitor() const {
  return on_main(app_, [this]() -> base::Result<std::optional<Monitor>> {
    if (!window_) return gone();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Wayland names no primary monitor, so the first one stands in for it. Only a display without
    // monitors gives an empty result.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_record(monitor));
  });
}

base::Result<std::shared_ptr<NativeWindow>> GtkShellWindow::native_window() const {
  return on_main(app_, [this]() -> base::Result<std::shared_ptr<NativeWindow>> {
    if (!window_) return gone();
    // A window that is not an X11 one gets the GDK kind of handle. The const cast is needed
    // because shared_from_this yields a pointer to const in a const method.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_)); gdk && !GDK_IS_X11_WINDOW(gdk)) {
      return make_gdk_native_window(app_, std::const_pointer_cast<GtkShellWindow>(shared_from_this()));
    }
    // Both values are filled in by build once the widget is realized; without them there is no X11
    // handle to make.
    if (!display_ || xid_ == 0) return base::fail("the window has no X11 window");
    return make_native_window(app_, std::const_pointer_cast<GtkShellWindow>(shared_from_this()), display_, xid_);
  });
}

}  // namespace shell::gtk
