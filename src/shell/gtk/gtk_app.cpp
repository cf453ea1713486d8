/*
 * Runs a GTK application from start to ordered exit and keeps its windows, webviews and tray
 * icons. Work from other threads enters through a queue that an idle source empties on the main
 * loop; exit requests and page events take that path even when they come from the main thread.
 * run() starts the loop, the startup handler marks GTK ready, and the first activation builds the
 * windows, calls setup and reports Ready. The lists are guarded by one mutex, which is released
 * before windows are built or destroyed, since that work may look them up again.
 */
#include "shell/gtk/gtk_app.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "payload/write.h"
#include "shell/gtk/internal.h"

namespace shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "shell::gtk";

gboolean drain_queue(gpointer data) {
  static_cast<std::shared_ptr<MainQueue>*>(data)->get()->drain();
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, whether or not it ran, so the queue reference is
// given back either way.
void free_queue_ref(gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); }

// The gettext language list for one of the interface's languages.
const char* gettext_languages(const std::string& lang) { return lang == "zh" ? "zh_CN:zh" : "en"; }

}  // namespace

// Bumped to make gettext forget the translations it looked up already.
extern "C" int _nl_msg_cat_cntr;

// One idle source serves a whole batch: of three posts before the loop turns, the first sets
// `scheduled` and adds the source, the other two only append. The source holds its own reference
// to the queue, which may therefore outlive the application object.
void MainQueue::post(std::shared_ptr<MainQueue> self, std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex);
    if (!closed) {
      tasks.push_back(std::move(task));
      task = nullptr;
      if (!scheduled) {
        scheduled = true;
        wake = true;
      }
    }
  }
  // A closed queue drops the task here, outside the lock. An idle source,
  // unlike an invoke, never runs at once on the main thread itself, so a
  // posted task never runs inside the call that posted it.
  if (wake) {
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, new std::shared_ptr<MainQueue>(std::move(self)), free_queue_ref);
  }
}

// Takes the whole batch under the lock and runs it without, so tasks may post. `scheduled` is
// cleared first; a task posted by a running one therefore gets a new source and waits for a later
// turn. Tasks already in the batch still run if the queue is closed meanwhile.
void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex);
    batch.swap(tasks);
    scheduled = false;
  }
  for (auto& task : batch) {
    try {
      task();
    } catch (...) {
      // A failed task stays with the task.
    }
  }
}

void MainQueue::close() {
  // Declared outside the locked block, so the tasks are destroyed after the mutex is released; a
  // captured object whose destructor posts again would otherwise meet a held lock.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex);
    closed = true;
    dropped.swap(tasks);
  }
}

// Gives null both for an unknown view and for one whose webview object is gone.
std::shared_ptr<GtkShellWebview> GtkApp::Impl::webview_for(WebKitWebView* view) const {
  auto it = by_view.find(view);
  return it == by_view.end() ? nullptr : it->second.lock();
}

// Removes the window and webview that share the label. by_view is left alone, since its weak
// entries simply expire.
void GtkApp::Impl::forget_window(const std::string& label) {
  std::lock_guard lock(mutex);
  std::erase_if(windows, [&](const auto& w) { return w->label() == label; });
  std::erase_if(webviews, [&](const auto& v) { return v->label() == label; });
}

// Without a folder the result is `webview/default` under the data directory.
std::filesystem::path webview_data_dir(const std::filesystem::path& app_data_dir,
                                       const std::optional<std::string>& folder) {
  return app_data_dir / "webview" / folder.value_or("default");
}

// The object must be in a shared_ptr before anything else is called, because its methods take weak
// and shared references to themselves.
std::shared_ptr<GtkApp> GtkApp::create(AppInfo info, os::Env* env) {
  return std::shared_ptr<GtkApp>(new GtkApp(std::move(info), env));
}

GtkApp::GtkApp(AppInfo info, os::Env* env) : impl_(std::make_unique<Impl>()) {
  use_env(env);
  // The constructing thread counts as the main thread from now on, so run() belongs on it too.
  impl_->main_thread = std::this_thread::get_id();
  impl_->spec.info = info;
  set_info(std::move(info));
}

GtkApp::~GtkApp() {
  // A source still pending may keep the queue alive, but it will find it empty, and later posts
  // are dropped.
  impl_->queue->close();
  if (impl_->application) g_object_unref(impl_->application);
}

AppSpec& GtkApp::spec() { return impl_->spec; }

bool GtkApp::is_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

void GtkApp::post_to_main_thread(std::function<void()> task) { impl_->queue->post(impl_->queue, std::move(task)); }

base::Result<std::filesystem::path> GtkApp::app_data_dir() const { return default_app_data_dir(); }

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& w : impl_->windows) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

std::shared_ptr<Webview> GtkApp::get_webview(std::string_view label) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& w : impl_->webviews) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

// A snapshot: windows added or removed later do not show in it, and those in it stay alive while
// it is held.
std::vector<std::shared_ptr<Window>> GtkApp::windows() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->windows.begin(), impl_->windows.end()};
}

base::Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowOptions& options) {
  auto weak = weak_from_this();
  return on_main(weak, [this, options]() -> base::Result<std::shared_ptr<Window>> {
    if (!impl_->gtk_ready) return base::fail("the windowing system is not ready");
    if (get_window(options.label)) return base::fail("a window labelled `" + options.label + "` already exists");
    auto window = std::make_shared<GtkShellWindow>(options, weak_from_this());
    auto webview = std::make_shared<GtkShellWebview>(options.label, weak_from_this());
    WebKitWebContext* context = web_context_for(*this, options.data_folder);
    if (!context) return base::fail("cannot create the webview storage for `" + options.label + "`");
    {
      // Listed before being built, so code that runs during the build can find the pair by label;
      // a failed build takes both out again. The lock is taken this late because get_window locks
      // the same mutex.
      std::lock_guard lock(impl_->mutex);
      impl_->windows.push_back(window);
      impl_->webviews.push_back(webview);
    }
    if (auto built = window->build(*this, context, webview); !built) {
      impl_->forget_window(options.label);
      return base::fail(built.error());
    }
    return std::shared_ptr<Window>(window);
  });
}

// Returns before anything has happened, as the work is posted. A handler may prevent the exit,
// which leaves `exiting` unset so that a later request can ask again. Once it is set, further
// requests are ignored, including one made by the Exit handler.
void GtkApp::request_exit(int code) {
  auto self = shared_from_this();
  post_to_main_thread([self, code] {
    auto& impl = *self->impl_;
    if (impl.exiting) return;
    // Lives on this stack frame, so a handler must not keep the pointer it gets in the event.
    ExitRequest request(code);
    RunEvent requested{RunEventKind::ExitRequested, &request};
    if (impl.spec.on_run_event) impl.spec.on_run_event(*self, requested);
    if (request.prevented()) return;
    impl.exiting = true;
    impl.exit_code = code;
    RunEvent exit{RunEventKind::Exit, nullptr};
    if (impl.spec.on_run_event) impl.spec.on_run_event(*self, exit);
    // Windows go before the loop ends, so their pages unload cleanly.
    self->destroy_windows_now();
    // Matches the hold taken on the first activation.
    if (impl.application) {
      g_application_release(G_APPLICATION(impl.application));
      g_application_quit(G_APPLICATION(impl.application));
    }
  });
}

base::Result<std::shared_ptr<TrayIcon>> GtkApp::add_tray_icon(TrayIconOptions options) {
  auto weak = weak_from_this();
  return on_main(weak, [this, options = std::move(options)]() mutable -> base::Result<std::shared_ptr<TrayIcon>> {
    if (!impl_->gtk_ready) return base::fail("the windowing system is not ready");
    if (tray_by_id(options.id)) return base::fail("a tray icon `" + options.id + "` already exists");
    std::string error;
    auto tray = make_tray_icon(*this, std::move(options), error);
    if (!tray) return base::fail(error);
    // Locked only now, since tray_by_id takes the same mutex.
    std::lock_guard lock(impl_->mutex);
    impl_->trays.push_back(tray);
    return tray;
  });
}

std::shared_ptr<TrayIcon> GtkApp::tray_by_id(std::string_view id) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& tray : impl_->trays) {
    if (tray->id() == id) return tray;
  }
  return nullptr;
}

// Null until the first activation and again after run() has torn down.
Dialogs* GtkApp::dialogs() { return impl_->dialogs.get(); }

// Works on a copy without the lock, so a teardown that ends in forget_window neither blocks on the
// mutex nor changes the list being walked.
void GtkApp::destroy_windows_now() {
  std::vector<std::shared_ptr<GtkShellWindow>> all;
  {
    std::lock_guard lock(impl_->mutex);
    all = impl_->windows;
  }
  for (const auto& window : all) window->destroy_now();
}

// Stays null unless the settings ask for the shortcut plugin.
GlobalShortcuts* GtkApp::global_shortcuts() { return impl_->hotkeys.get(); }

// A null target means every webview with a listener. Otherwise the label may name the webview or
// its window: target `main` also reaches a webview `side` that sits in window `main`. The views
// are copied because the task outlives the call, and success means queued, not delivered.
base::Status GtkApp::deliver_event(const std::string* target, std::string_view event, std::string_view payload_json) {
  auto self = shared_from_this();
  std::optional<std::string> to = target ? std::optional<std::string>(*target) : std::nullopt;
  post_to_main_thread([self, to, event = std::string(event), payload = std::string(payload_json)] {
    auto include = [&](const std::string& webview) {
      if (!to) return true;
      if (webview == *to) return true;
      auto view = self->get_webview(webview);
      auto window = view ? view->window() : nullptr;
      return window && window->label() == *to;
    };
    for (const auto& reached : self->listeners().targets(event, include)) {
      auto view = self->get_webview(reached.webview_label);
      if (!view) continue;
      payload::Json ids = payload::Json::array();
      for (const auto id : reached.ids) ids.push_back(id);
      // The payload is passed on as the JSON text it already is; only the listener ids are turned
      // into JSON here.
      view->call_function(receive_event_body(), {{"event", event}, {"ids", payload::to_json(ids)}, {"payload", payload}},
                          nullptr);
    }
  });
  return base::ok();
}

namespace {

// Sits on run()'s stack, so the signals that receive it must not fire after run() returns.
struct RunContext {
  GtkApp* app;
};

void on_startup(GApplication*, gpointer data) {
  auto* app = static_cast<RunContext*>(data)->app;
  // Opens create_window, add_tray_icon and apply_interface_language, which refuse or do nothing
  // before this.
  app->impl().gtk_ready = true;
  // GTK's texts (dialog buttons, file chooser labels) follow LANGUAGE, which
  // gettext ignores under the C locale; C.UTF-8 keeps the same untranslated
  // texts and lets LANGUAGE choose. GTK has just set the locale itself.
  const char* messages = std::setlocale(LC_MESSAGES, nullptr);
  // Any other locale is kept, so a `de_DE.UTF-8` stays as it is.
  if (messages && (std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0)) {
    (void)std::setlocale(LC_MESSAGES, "C.UTF-8");
  }
  // Made now, while no other thread reads the environment: a later change
  // then replaces the value without moving the environment's table.
  ::setenv("LANGUAGE", gettext_languages(app->interface_language()), 1);
  ++_nl_msg_cat_cntr;
}

void on_activate(GApplication* application, gpointer data) {
  auto* app = static_cast<RunContext*>(data)->app;
  auto& impl = app->impl();
  // Later activations (a remote "activate" from anyone on the bus) change nothing.
  if (impl.built) return;
  impl.built = true;
  // Keeps the loop running even with no window open, until an exit releases it.
  g_application_hold(application);

  // Takes the icon only if its bytes match its size: 32 by 32 needs 4096, with rows of 128.
  // Widening before the multiplication keeps large sizes from wrapping in 32 bits.
  if (const auto& icon = impl.spec.window_icon;
      icon && icon->width > 0 && icon->height > 0 && icon->rgba.size() == std::size_t(icon->width) * icon->height * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon->width), static_cast<int>(icon->height),
                                                 static_cast<int>(icon->width * 4), nullptr, nullptr);
    // A copy: the default icon outlives the application settings that hold its bytes.
    GdkPixbuf* owned = gdk_pixbuf_copy(pixbuf);
    g_object_unref(pixbuf);
    gtk_window_set_default_icon(owned);
    g_object_unref(owned);
  }
  // These come before the windows and setup, which may already use them.
  impl.dialogs = make_dialogs(app->weak_from_this());
  if (impl.spec.global_shortcut_plugin) impl.hotkeys = make_hotkeys(app->weak_from_this());
  install_focused_clipboard_if_needed(*app);

  for (const auto& options : impl.spec.windows) {
    if (auto made = app->create_window(options); !made) {
      std::fprintf(stderr, "error while running the application: cannot create window `%s`: %s\n",
                   options.label.c_str(), made.error().c_str());
      impl.exit_code = 101;
      // Marks the exit as done, so run() skips the ordered exit and returns 101 with no Exit
      // event.
      impl.exiting = true;
      g_application_release(application);
      g_application_quit(application);
      return;
    }
  }
  // Called after the windows exist, so it can look them up by label.
  if (impl.spec.setup) {
    if (auto ok = impl.spec.setup(*app); !ok) {
      std::fprintf(stderr, "error while running the application: setup failed: %s\n", ok.error().c_str());
      impl.exit_code = 101;
      impl.exiting = true;
      app->destroy_windows_now();
      g_application_release(application);
      g_application_quit(application);
      return;
    }
  }
  RunEvent ready{RunEventKind::Ready, nullptr};
  if (impl.spec.on_run_event) impl.spec.on_run_event(*app, ready);
}

}  // namespace

void GtkApp::apply_interface_language(const std::string& lang) {
  if (!impl_->gtk_ready) return;  // taken at start-up
  ::setenv("LANGUAGE", gettext_languages(lang), 1);
  // Only later lookups see the new language; text already on screen is not redrawn by this.
  ++_nl_msg_cat_cntr;
}

int GtkApp::run(std::vector<std::string> arguments) {
  auto& impl = *impl_;
  impl.arguments = std::move(arguments);
  // Built from the settings as they are now; replacing the handlers in spec() later does not reach
  // the router.
  impl.router = Router{impl.spec.authorize, impl.spec.invoke_handler, impl.spec.dialog_plugin};
  set_info(impl.spec.info);

  // Without single_instance, several processes may run under the same identifier.
  const auto flags = impl.spec.single_instance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  impl.application = gtk_application_new(info().identifier.c_str(), flags);
  RunContext context{this};
  g_signal_connect(impl.application, "startup", G_CALLBACK(on_startup), &context);
  g_signal_connect(impl.application, "activate", G_CALLBACK(on_activate), &context);

  // Before the registration, which is when the session manager is met.
  watch_session_end(*this);
  if (impl.spec.single_instance) {
    // A returned code ends run() before the loop begins.
    if (auto code = claim_single_instance(*this)) {
      unwatch_session_end(*this);
      impl.queue->close();
      return *code;
    }
  }
  // GLib gets no arguments; they are kept in impl.arguments.
  const int status = g_application_run(G_APPLICATION(impl.application), 0, nullptr);
  // A loop ended from outside (the session manager's stop) still runs the
  // ordered exit before anything is torn down.
  if (impl.built && !impl.exiting) {
    // Must come before the queue is closed, or the request would be dropped. A prevented request
    // keeps the loop below turning until a later one succeeds.
    request_exit(0);
    while (!impl.exiting) g_main_context_iteration(nullptr, TRUE);
  }
  unwatch_session_end(*this);
  if (impl.built) remove_focused_clipboard();
  impl.queue->close();
  unwatch_native_events(*this);
  // A nonzero registration also means that a reference to the bus is held.
  if (impl.handover_registration != 0) {
    g_dbus_connection_unregister_object(impl.handover_bus, impl.handover_registration);
    g_object_unref(impl.handover_bus);
    impl.handover_bus = nullptr;
    impl.handover_registration = 0;
  }
  impl.hotkeys.reset();
  impl.dialogs.reset();
  {
    // Other threads may still be looking up trays.
    std::lock_guard lock(impl.mutex);
    impl.trays.clear();
  }
  for (auto& [folder, web_context] : impl.contexts) g_object_unref(web_context);
  impl.contexts.clear();
  // An exit code that was set wins: status 1 with code 101 returns 101, with code 0 it returns 1.
  if (status != 0 && impl.exit_code == 0) {
    base::log::warn(kLogTarget, "the application loop ended with status " + std::to_string(status));
    return status;
  }
  return impl.exit_code;
}

}  // namespace shell::gtk
