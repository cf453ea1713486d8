// Windows of the headless backend: records of their state and of every
// operation asked of them, with the faults a test injected.
#include <fmt/format.h>

#include "shell/headless/internal.h"

namespace shell::headless_detail {
namespace {

std::string size_text(const std::optional<LogicalSize>& size) {
  // An absent limit is logged as a word, so clearing the minimum size reads "set_min_size none".
  if (!size) return "none";
  return fmt::format("{}x{}", size->width, size->height);
}

}  // namespace

// The window's mutable state lives in a shared WindowRecord guarded by the record's mutex. Most
// setters go through change(), which logs, checks and applies, and the state getters go through
// read(), which does not log. Native windows and queued event tasks share the record, so it can
// outlive this object.
class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(std::string label, std::vector<std::string> webviews, std::weak_ptr<AppHandle> app,
                 std::vector<Monitor> monitors, std::uint64_t handle)
      : label_(std::move(label)),
        webviews_(std::move(webviews)),
        app_(std::move(app)),
        monitors_(std::move(monitors)),
        handle_(handle),
        record_(std::make_shared<WindowRecord>()) {
    record_->monitors = monitors_;
  }
  std::uint64_t handle() const { return handle_; }

  const std::string& label() const override { return label_; }
  std::vector<std::string> webview_labels() const override { return webviews_; }
  std::shared_ptr<AppHandle> app() const override { return app_.lock(); }
  std::shared_ptr<WindowRecord> record() const { return record_; }

  base::Status show() override {
    return change("show", [](HeadlessWindowState& s) {
      s.visible = true;
      s.native_mapped = true;
    });
  }
  base::Status hide() override {
    // The fault is read under a lock of its own, released before change() takes the same mutex
    // again.
    bool stays_mapped = false;
    {
      std::lock_guard lock(record_->mutex);
      stays_mapped = record_->faults.native_hide_ignored;
    }
    // With the fault injected, the window ends up with `visible` false but `native_mapped`
    // unchanged, so the state shows the two views of the window disagreeing.
    return change("hide", [stays_mapped](HeadlessWindowState& s) {
      s.visible = false;
      if (!stays_mapped) s.native_mapped = false;
      s.focused = false;
    });
  }
  base::Status close() override;
  base::Status destroy() override;
  base::Status minimize() override { return change("minimize", [](HeadlessWindowState& s) { s.minimized = true; }); }
  base::Status unminimize() override {
    return change("unminimize", [](HeadlessWindowState& s) { s.minimized = false; });
  }
  base::Status maximize() override { return change("maximize", [](HeadlessWindowState& s) { s.maximized = true; }); }
  base::Status unmaximize() override {
    return change("unmaximize", [](HeadlessWindowState& s) { s.maximized = false; });
  }
  base::Status set_focus() override { return change("set_focus", [](HeadlessWindowState& s) { s.focused = true; }); }
  base::Status show_without_focus() override {
    // Focus is left as it was. The state effect equals that of show(); the two differ in the name
    // that is logged and that a fault can match.
    return change("show_without_focus", [](HeadlessWindowState& s) {
      s.visible = true;
      s.native_mapped = true;
    });
  }
  base::Status show_minimized_without_focus() override {
    return change("show_minimized_without_focus", [](HeadlessWindowState& s) {
      s.visible = true;
      s.native_mapped = true;
      s.minimized = true;
    });
  }
  base::Result<bool> is_visible() const override {
    return read("is_visible", [](const HeadlessWindowState& s) { return s.visible; });
  }
  base::Result<bool> is_minimized() const override {
    return read("is_minimized", [](const HeadlessWindowState& s) { return s.minimized; });
  }
  base::Result<bool> is_maximized() const override {
    return read("is_maximized", [](const HeadlessWindowState& s) { return s.maximized; });
  }
  base::Result<bool> is_fullscreen() const override {
    return read("is_fullscreen", [](const HeadlessWindowState& s) { return s.fullscreen; });
  }
  base::Status set_fullscreen(bool v) override {
    // The value is part of the log entry, as in "set_fullscreen true", while a fault is matched by
    // the first word alone, "set_fullscreen".
    return change(fmt::format("set_fullscreen {}", v), [v](HeadlessWindowState& s) { s.fullscreen = v; });
  }
  base::Result<bool> is_decorated() const override {
    return read("is_decorated", [](const HeadlessWindowState& s) { return s.decorated; });
  }
  base::Status set_decorations(bool v) override {
    return change(fmt::format("set_decorations {}", v), [v](HeadlessWindowState& s) { s.decorated = v; });
  }
  base::Status set_shadow(bool v) override {
    return change(fmt::format("set_shadow {}", v), [v](HeadlessWindowState& s) { s.shadow = v; });
  }
  base::Result<bool> is_resizable() const override {
    return read("is_resizable", [](const HeadlessWindowState& s) { return s.resizable; });
  }
  base::Status set_resizable(bool v) override {
    return change(fmt::format("set_resizable {}", v), [v](HeadlessWindowState& s) { s.resizable = v; });
  }
  base::Status set_always_on_top(bool v) override {
    return change(fmt::format("set_always_on_top {}", v), [v](HeadlessWindowState& s) { s.always_on_top = v; });
  }
  base::Status set_title(std::string title) override {
    // The entry leaves out the title, which can be read from the state instead. Capturing by
    // reference works because change() runs the lambda before it returns.
    return change("set_title", [&](HeadlessWindowState& s) { s.title = title; });
  }
  base::Result<std::string> title() const override {
    return read("title", [](const HeadlessWindowState& s) { return s.title; });
  }
  base::Status set_min_size(std::optional<LogicalSize> size) override {
    return change("set_min_size " + size_text(size), [&](HeadlessWindowState& s) { s.min_size = size; });
  }
  base::Status set_max_size(std::optional<LogicalSize> size) override {
    return change("set_max_size " + size_text(size), [&](HeadlessWindowState& s) { s.max_size = size; });
  }
  base::Status set_size(LogicalSize size) override {
    return change("set_size " + size_text(size), [&](HeadlessWindowState& s) { s.size = size; });
  }
  base::Result<LogicalSize> inner_size() const override {
    return read("inner_size", [](const HeadlessWindowState& s) { return s.size; });
  }
  base::Status set_position(LogicalPosition p) override {
    return change(fmt::format("set_position {}x{}", p.x, p.y), [&](HeadlessWindowState& s) { s.position = p; });
  }
  base::Result<LogicalPosition> outer_position() const override {
    return read("outer_position", [](const HeadlessWindowState& s) { return s.position; });
  }
  base::Status center() override {
    // The monitor is looked up first because current_monitor() locks the record's mutex, which
    // change() holds while it runs the lambda.
    auto monitor = current_monitor();
    return change("center", [&](HeadlessWindowState& s) {
      // Without a known monitor the position stays put, yet the operation is logged and succeeds.
      if (!monitor || !*monitor) return;
      const double scale = (*monitor)->scale_factor > 0 ? (*monitor)->scale_factor : 1.0;
      const auto& work = (*monitor)->work_area;
      // The work area is divided by the scale to match the logical window size. A work area at x
      // 0, 1920 wide at scale 2, is 960 logical units; a window 800 wide then gets x = (960 - 800)
      // / 2 = 80. A window larger than the area gets an offset before its edge.
      s.position = {work.x / scale + (work.width / scale - s.size.width) / 2,
                    work.y / scale + (work.height / scale - s.size.height) / 2};
    });
  }
  base::Status start_dragging() override { return change("start_dragging", [](HeadlessWindowState&) {}); }
  base::Result<double> scale_factor() const override {
    auto monitor = current_monitor();
    if (!monitor) return base::fail(monitor.error());
    // No monitor, or a scale of zero or less, yields 1.0, so callers can divide by the result. A
    // failed monitor lookup is passed on as an error instead.
    return *monitor && (*monitor)->scale_factor > 0 ? (*monitor)->scale_factor : 1.0;
  }
  base::Result<std::optional<Monitor>> current_monitor() const override {
    std::lock_guard lock(record_->mutex);
    // An injected failure wins over an injected monitor, which in turn wins over the configured
    // list. The lookup is not logged and does not ask whether the window was destroyed.
    if (record_->faults.failing.contains("current_monitor")) return simulated("current_monitor");
    if (record_->faults.current_monitor) return *record_->faults.current_monitor;
    if (monitors_.empty()) return std::optional<Monitor>();
    return std::optional<Monitor>(monitors_.front());
  }
  base::Result<std::optional<Monitor>> primary_monitor() const override {
    std::lock_guard lock(record_->mutex);
    if (record_->faults.failing.contains("primary_monitor")) return simulated("primary_monitor");
    if (monitors_.empty()) return std::optional<Monitor>();
    // The first configured monitor serves as the primary one, and also as the current one unless a
    // fault overrides that.
    return std::optional<Monitor>(monitors_.front());
  }
  // No pointer here: the primary button is never down, so no drag out starts.
  base::Result<bool> primary_button_down() const override { return false; }
  base::Result<std::shared_ptr<NativeWindow>> native_window() const override {
    std::lock_guard lock(record_->mutex);
    if (record_->faults.failing.contains("native_window")) return simulated("native_window");
    // The native window shares this record, so both work on the same state and the same faults.
    return make_native_window(record_, handle_);
  }

 private:
  static std::unexpected<std::string> simulated(std::string_view operation) {
    return std::unexpected("simulated failure of " + std::string(operation));
  }
  // Cuts the entry at its first space: "set_title" stays whole, since find() returns npos, and
  // "set_fullscreen true" becomes "set_fullscreen".
  static std::string operation_name(std::string_view logged) { return std::string(logged.substr(0, logged.find(' '))); }

  // Logs the attempt first, so calls that then fail on a destroyed window or an injected fault
  // still appear in `operations`. The state changes only after both checks pass. `apply` runs with
  // the record's mutex held and must not call back into methods that lock it.
  template <class F>
  base::Status change(std::string logged, F&& apply) {
    {
      std::lock_guard lock(record_->mutex);
      record_->state.operations.push_back(logged);
      if (record_->destroyed) return base::fail("window `" + label_ + "` is gone");
      if (record_->faults.failing.contains(operation_name(logged))) return simulated(operation_name(logged));
      apply(record_->state);
    }
    // Called once the lock is released, because it locks the record again to look for hooks.
    report_native_change();
    return base::ok();
  }
  // As the system would: the hooks hear of a change later, on the main thread.
  void report_native_change() {
    auto owner = app_.lock();
    if (!owner) return;
    {
      std::lock_guard lock(record_->mutex);
      // With no hook installed nothing is posted, which spares the loop a task without a receiver.
      if (record_->subclasses.empty()) return;
    }
    // The task holds the record and the handle rather than `this`, so it stays valid if the window
    // object goes away before the loop reaches it.
    owner->post_to_main_thread([record = record_, handle = handle_] {
      deliver_native_event(record, handle, NativeEventKind::Changed);
    });
  }
  // The value is fetched under the lock and returned from there, so `get` should return a copy; a
  // reference into the state would be used after the lock is gone.
  template <class F>
  auto read(std::string_view operation, F&& get) const -> base::Result<std::invoke_result_t<F&, const HeadlessWindowState&>> {
    std::lock_guard lock(record_->mutex);
    if (record_->destroyed) return base::fail("window `" + label_ + "` is gone");
    if (record_->faults.failing.contains(std::string(operation))) return simulated(operation);
    return get(record_->state);
  }

  std::string label_;
  std::vector<std::string> webviews_;
  // The application holds its windows, so the link back is weak; a strong one would keep both
  // alive in a cycle.
  std::weak_ptr<AppHandle> app_;
  std::vector<Monitor> monitors_;
  std::uint64_t handle_;
  std::shared_ptr<WindowRecord> record_;
};

// Asks for a close and returns without waiting for a verdict: request_close lets the window
// handler prevent it. Success therefore means that the request was passed on, not that the window
// is gone.
base::Status HeadlessWindow::close() {
  auto owner = std::static_pointer_cast<HeadlessApp>(app());
  if (!owner) return base::fail("window `" + label_ + "` is gone");
  {
    std::lock_guard lock(record_->mutex);
    record_->state.operations.push_back("close");
    if (record_->destroyed) return base::fail("window `" + label_ + "` is gone");
  }
  owner->request_close(label_);
  return base::ok();
}

// Ends the window without asking the handler. The order is: mark the record, deliver the native
// event, take the window out of the application, drop its page listeners, then report the event.
// If the application is gone, only the record is marked.
base::Status HeadlessWindow::destroy() {
  auto owner = std::static_pointer_cast<HeadlessApp>(app());
  {
    std::lock_guard lock(record_->mutex);
    record_->state.operations.push_back("destroy");
    if (record_->destroyed) return base::fail("window `" + label_ + "` is gone");
    // Set under the same lock as the check above, so of several callers one gets through and the
    // rest fail. That keeps the Destroyed events from being sent twice.
    record_->destroyed = true;
    record_->state.visible = false;
    record_->state.native_mapped = false;
  }
  if (owner) {
    // Off the main thread this waits until the task has run or been dropped, so the record's mutex
    // must be free by now. Hooks hear of the end while the application still lists the window.
    base::ignore_result(run_on_main_thread(*owner,
                                           [record = record_, handle = handle_] {
                                             deliver_native_event(record, handle, NativeEventKind::Destroyed);
                                           }),
                        "the destroyed event is for listeners; a stopped loop has none");
    // Removal comes before the report, so the lookup in report_window_event no longer finds this
    // window and builds a last record for the handler.
    owner->impl_->remove_window(label_);
    for (const auto& webview : webviews_) owner->listeners().forget_webview(webview);
    owner->report_window_event(label_, WindowEvent{WindowEventKind::Destroyed});
  }
  return base::ok();
}

}  // namespace shell::headless_detail

namespace shell {

using headless_detail::HeadlessWebview;
using headless_detail::HeadlessWindow;
using headless_detail::on_loop;

namespace {

// Every window the application holds is one of ours.
std::shared_ptr<HeadlessWindow> headless(std::shared_ptr<Window> window) {
  // A null pointer stays null, so callers pass the result of find_window straight in and test
  // afterwards.
  return std::static_pointer_cast<HeadlessWindow>(std::move(window));
}

}  // namespace

// Finds or creates: for a label already in use the existing window comes back and `webview_labels`
// is ignored. The lock spans the lookup and the insertion, so concurrent calls with one label
// share one window.
std::shared_ptr<Window> HeadlessApp::create_window(const std::string& label, std::vector<std::string> webview_labels) {
  std::lock_guard lock(impl_->mutex);
  if (auto existing = impl_->find_window(label)) return existing;
  // A window gets at least one webview, named after the window itself when the caller lists none.
  if (webview_labels.empty()) webview_labels.push_back(label);
  auto window = std::make_shared<HeadlessWindow>(label, webview_labels, weak_from_this(), impl_->options.monitors,
                                                 impl_->next_handle++);
  // The window received its own copy of the labels above, so their strings can be moved out here.
  for (auto& webview : webview_labels) {
    impl_->webviews.push_back(std::make_shared<HeadlessWebview>(std::move(webview), window, weak_from_this()));
  }
  impl_->windows.push_back(window);
  return window;
}

// The strict counterpart of the overload above: a label in use is an error. The lock is released
// before that overload is called, since it takes the same mutex.
base::Result<std::shared_ptr<Window>> HeadlessApp::create_window(const WindowOptions& options) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->find_window(options.label)) return base::fail("a window labelled `" + options.label + "` already exists");
  }
  auto window = std::static_pointer_cast<HeadlessWindow>(create_window(options.label));
  auto record = window->record();
  std::lock_guard lock(record->mutex);
  // The initial values are written directly rather than through the setters, so creation leaves no
  // entries in `operations` and raises no change events.
  auto& s = record->state;
  s.visible = options.visible;
  s.native_mapped = options.visible;
  // A hidden window does not start focused: `visible` false with `focus` true gives false.
  s.focused = options.visible && options.focus;
  s.decorated = options.decorations;
  s.resizable = options.resizable;
  s.always_on_top = options.always_on_top;
  s.shadow = options.shadow;
  s.title = options.title;
  s.size = options.inner_size;
  s.min_size = options.min_inner_size;
  s.max_size = options.max_inner_size;
  s.maximized = options.maximized;
  s.fullscreen = options.fullscreen;
  // Without a requested position the record keeps its default one.
  if (options.position) s.position = *options.position;
  return std::shared_ptr<Window>(window);
}

void HeadlessApp::request_close(const std::string& label) {
  on_loop(*this, [this, label] {
    std::shared_ptr<HeadlessWindow> window;
    WindowEventHandler handler;
    {
      // Window and handler are copied out under the lock and used after it, so the handler may
      // call back into the application.
      std::lock_guard lock(impl_->mutex);
      window = headless(impl_->find_window(label));
      handler = impl_->window_handler;
    }
    // The window may have been destroyed between the request and this task; the request then
    // lapses.
    if (!window) return;
    CloseRequest close;
    // `close` lives on this stack frame, so the handler must decide before it returns and must not
    // keep the pointer. With no handler nothing prevents the close, and the window is destroyed.
    if (handler) handler(*window, WindowEvent{WindowEventKind::CloseRequested, &close});
    if (!close.prevented()) base::ignore_result(window->destroy(), "best-effort window chrome; the window may be gone");
  });
}

void HeadlessApp::report_window_event(const std::string& label, WindowEvent event) {
  on_loop(*this, [this, label, event] {
    std::shared_ptr<Window> window;
    WindowEventHandler handler;
    {
      std::lock_guard lock(impl_->mutex);
      window = impl_->find_window(label);
      handler = impl_->window_handler;
    }
    // A destroyed window is reported through a last record of itself.
    if (!window && event.kind == WindowEventKind::Destroyed) {
      // This object has the label and the application but a new record, no webviews, no monitors
      // and handle 0. A handler cannot read the old window's final state from it.
      window = std::make_shared<HeadlessWindow>(label, std::vector<std::string>{}, weak_from_this(),
                                                std::vector<Monitor>{}, 0);
    }
    if (window && handler) handler(*window, event);
  });
}

void HeadlessApp::report_native_event(const std::string& label, NativeEventKind kind) {
  std::shared_ptr<HeadlessWindow> window;
  {
    std::lock_guard lock(impl_->mutex);
    window = headless(impl_->find_window(label));
  }
  if (!window) return;
  // The window is looked up at the call and kept alive by the task, unlike in report_window_event,
  // which looks it up when the task runs.
  on_loop(*this, [window, kind] { headless_detail::deliver_native_event(window->record(), window->handle(), kind); });
}

std::optional<HeadlessWindowState> HeadlessApp::window_state(const std::string& label) const {
  std::shared_ptr<HeadlessWindow> window;
  {
    std::lock_guard lock(impl_->mutex);
    window = headless(impl_->find_window(label));
  }
  // Destroyed windows have been removed from the application, so their labels give nullopt just
  // like unknown ones.
  if (!window) return std::nullopt;
  auto record = window->record();
  std::lock_guard lock(record->mutex);
  // Returns a snapshot copied under the record's lock; later operations do not show in it.
  return record->state;
}

void HeadlessApp::set_faults(const std::string& label, HeadlessFaults faults) {
  std::shared_ptr<HeadlessWindow> window;
  {
    std::lock_guard lock(impl_->mutex);
    window = headless(impl_->find_window(label));
  }
  if (!window) return;
  auto record = window->record();
  std::lock_guard lock(record->mutex);
  // The whole set is replaced, not merged, so faults from an earlier call end unless they are
  // passed again.
  record->faults = std::move(faults);
  // This goes one way: replacing the faults later without `native_gone` does not clear the flag in
  // the state.
  if (record->faults.native_gone) record->state.native_gone = true;
}

}  // namespace shell
