#include "shell/headless.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "base/runtime.h"

namespace shell {
namespace headless_detail {
namespace {

// Gives the argument part of a logged operation, so clearing a limit is logged as `set_min_size
// none`.
std::string size_text(const std::optional<LogicalSize>& size) {
  if (!size) return "none";
  return fmt::format("{}x{}", size->width, size->height);
}

// State shared by a window record, its native stand-in and the application.
struct WindowRecord {
  // Guards the state, faults and hook list. It is not recursive: code holding it must not call a
  // window, surface or native method that locks it again, nor run a hook. It is also never held
  // together with the application's mutex, so the two need no locking order.
  mutable std::mutex mutex;
  HeadlessWindowState state;
  HeadlessFaults faults;
  // Set by HeadlessWindow::destroy(). The separate state.native_gone simulates a native window
  // that vanished while the window object lives on: window methods then still succeed, while
  // native calls that test gone() fail.
  bool destroyed = false;
  std::vector<Monitor> monitors;
  // Hooks on the platform window, called on the main thread only.
  std::vector<std::pair<std::uint32_t, std::shared_ptr<NativeSubclass>>> subclasses;

  // Under the lock.
  std::optional<Monitor> monitor() const {
    // An override from the faults wins over the configured list; without one the first monitor
    // counts as the current one, wherever the window is placed.
    if (faults.current_monitor) return *faults.current_monitor;
    if (monitors.empty()) return std::nullopt;
    return monitors.front();
  }
  double scale() const {
    auto m = monitor();
    // No monitor, or a factor of zero or less, counts as 1.0, so the conversions below cannot
    // collapse a size to zero because of a bad factor.
    return m && m->scale_factor > 0 ? m->scale_factor : 1.0;
  }
  bool gone() const { return state.native_gone || destroyed; }
};

// Builds log entries such as `surface_show 200x100 at 10,20`. The simulated failures are looked up
// by the bare operation name, without these numbers.
std::string surface_text(std::string_view what, PhysicalSize size, PhysicalPoint at) {
  return fmt::format("{} {}x{} at {},{}", what, size.width, size.height, at.x, at.y);
}

// Runs the test's hook of a surface update outside every lock.
void run_surface_hook(WindowRecord& record) {
  // Copied under the lock and called after it, so the hook may destroy the window or replace the
  // faults, including itself, while an update is under way.
  std::function<void()> hook;
  {
    std::lock_guard lock(record.mutex);
    hook = record.faults.during_surface_update;
  }
  if (hook) hook();
}

class HeadlessLayeredSurface final : public LayeredSurface {
 public:
  // Weak: the record's hooks may own this surface.
  HeadlessLayeredSurface(std::weak_ptr<WindowRecord> record, std::uint64_t handle)
      : record_(std::move(record)), handle_(handle) {}
  // When the record itself is being torn down and its hooks release this surface, the weak pointer
  // no longer locks and nothing is touched. In other cases the record's mutex is taken here, so
  // the last reference to a surface must not be dropped while holding that mutex.
  ~HeadlessLayeredSurface() override {
    auto record = record_.lock();
    if (!record) return;
    std::lock_guard lock(record->mutex);
    record->state.operations.push_back("surface_destroy");
    record->state.surface.reset();
  }
  std::uint64_t handle() const override { return handle_; }
  base::Status update(std::span<const std::uint8_t> pixels, PhysicalSize size, PhysicalPoint at) override {
    auto record = record_.lock();
    if (!record) return base::fail(base::os_error_text(EBADF));
    // Must come before the lock and before the checks below: what the hook changes, such as a new
    // simulated failure, then decides the outcome of this same update.
    run_surface_hook(*record);
    std::uint8_t max_alpha = 0;
    // Alpha is read as the fourth byte of every four-byte pixel, at indexes 3, 7, 11 and so on.
    // The pixels are not kept; the largest alpha is enough to tell whether anything visible was
    // drawn, and it stays 0 for an empty buffer.
    for (std::size_t i = 3; i < pixels.size(); i += 4) max_alpha = std::max(max_alpha, pixels[i]);
    std::lock_guard lock(record->mutex);
    // Logged before the failure checks, so a refused update still appears among the operations
    // while the surface state keeps its earlier values.
    record->state.operations.push_back(surface_text("surface_update", size, at));
    if (record->faults.failing.contains("surface_update")) return base::fail(base::os_error_text(EIO));
    if (!record->state.surface) return base::fail(base::os_error_text(EBADF));
    auto& surface = *record->state.surface;
    surface.at = at;
    surface.size = size;
    surface.updates += 1;
    surface.max_alpha = max_alpha;
    return base::ok();
  }
  base::Status show_below(const NativeWindow& owner, PhysicalPoint at, PhysicalSize size) override {
    auto record = record_.lock();
    if (!record) return base::fail(base::os_error_text(EBADF));
    // Same order as in update(): the hook runs first, unlocked, and the checks after it see its
    // effects.
    run_surface_hook(*record);
    std::lock_guard lock(record->mutex);
    record->state.operations.push_back(surface_text("surface_show", size, at));
    if (record->faults.failing.contains("surface_show")) return base::fail(base::os_error_text(EIO));
    if (!record->state.surface) return base::fail(base::os_error_text(EBADF));
    auto& surface = *record->state.surface;
    surface.shown = true;
    surface.at = at;
    surface.size = size;
    // Remembers the handle of the window passed in, so a test can check the stacking without any
    // real windows.
    surface.below = owner.handle();
    return base::ok();
  }
  void hide() override {
    auto record = record_.lock();
    if (!record) return;
    std::lock_guard lock(record->mutex);
    record->state.operations.push_back("surface_hide");
    // The surface state may be gone already; the request is logged either way.
    if (record->state.surface) record->state.surface->shown = false;
  }

 private:
  std::weak_ptr<WindowRecord> record_;
  std::uint64_t handle_;
};

// A view of the shared record with no state of its own. It owns the record strongly, so a caller
// may keep it after the HeadlessWindow is gone and still ask exists(). Several such objects for
// one window are equivalent and carry the same handle.
class HeadlessNativeWindow final : public NativeWindow {
 public:
  HeadlessNativeWindow(std::shared_ptr<WindowRecord> record, std::uint64_t handle)
      : record_(std::move(record)), handle_(handle) {}
  std::uint64_t handle() const override { return handle_; }
  bool exists() const override {
    std::lock_guard lock(record_->mutex);
    return !record_->gone();
  }
  base::Status hide() override {
    std::lock_guard lock(record_->mutex);
    record_->state.operations.push_back("native_hide");
    if (record_->state.native_gone) return base::fail("no such window");
    // Clears only native_mapped and leaves state.visible alone, so afterwards
    // HeadlessWindow::is_visible() can still say true while the native is_visible() says false.
    // With native_hide_ignored the call reports success although the window stays mapped.
    if (!record_->faults.native_hide_ignored) record_->state.native_mapped = false;
    return base::ok();
  }
  bool is_visible() const override {
    std::lock_guard lock(record_->mutex);
    return !record_->state.native_gone && record_->state.native_mapped;
  }

  base::Status clear_clip_region() override {
    std::lock_guard lock(record_->mutex);
    record_->state.operations.push_back("native_clear_clip_region");
    if (record_->gone()) return base::fail(base::os_error_text(EBADF));
    // The failure name is `clear_clip_region`, while the log entry carries a `native_` prefix; a
    // test has to use each in its own place. EIO marks a simulated failure here, EBADF a window
    // that is gone.
    if (record_->faults.failing.contains("clear_clip_region")) return base::fail(base::os_error_text(EIO));
    return base::ok();
  }
  base::Result<NativeWindowState> state() const override {
    std::lock_guard lock(record_->mutex);
    if (record_->gone()) return base::fail(base::os_error_text(EBADF));
    const auto& s = record_->state;
    // A minimised window is still mapped but counts as not showing here, whereas is_visible()
    // looks at the mapping alone and answers true for it.
    return NativeWindowState{s.native_mapped && !s.minimized, s.minimized, s.maximized, record_->faults.cloaked};
  }
  // A full-screen window covers its monitor.
  base::Result<PhysicalSize> client_size() const override {
    std::lock_guard lock(record_->mutex);
    if (record_->gone()) return base::fail(base::os_error_text(EBADF));
    if (record_->faults.failing.contains("client_size")) return base::fail(base::os_error_text(EIO));
    auto monitor = record_->monitor();
    if (record_->state.fullscreen && monitor) return PhysicalSize{monitor->bounds.width, monitor->bounds.height};
    const double scale = record_->scale();
    // The stored size is logical and is scaled here: 800x600 at a factor of 1.25 gives 1000x750.
    // The clamp to zero comes before the cast because converting a negative floating-point value
    // to an unsigned type is undefined.
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0.0, std::round(record_->state.size.width * scale))),
                        static_cast<std::uint32_t>(std::max(0.0, std::round(record_->state.size.height * scale)))};
  }
  base::Result<PhysicalPoint> client_origin() const override {
    std::lock_guard lock(record_->mutex);
    if (record_->gone() || record_->faults.failing.contains("client_origin")) {
      return base::fail(base::os_error_text(EBADF));
    }
    auto monitor = record_->monitor();
    if (record_->state.fullscreen && monitor) return PhysicalPoint{monitor->bounds.x, monitor->bounds.y};
    const double scale = record_->scale();
    // Signed and not clamped, since a window may lie left of or above the origin. Halves round
    // away from zero: a logical x of 10 at 1.25 is 12.5 and becomes 13, and -10 becomes -13.
    return PhysicalPoint{static_cast<std::int32_t>(std::round(record_->state.position.x * scale)),
                         static_cast<std::int32_t>(std::round(record_->state.position.y * scale))};
  }
  base::Result<PhysicalRect> nearest_monitor() const override {
    std::lock_guard lock(record_->mutex);
    auto monitor = record_->monitor();
    if (!monitor) return base::fail("the window is on no monitor");
    return monitor->bounds;
  }
  std::uint32_t dpi() const override {
    std::lock_guard lock(record_->mutex);
    // 96 dots per inch stand for a factor of 1.0, so 1.25 gives 120 and 1.5 gives 144.
    return static_cast<std::uint32_t>(std::lround(96.0 * record_->scale()));
  }
  base::Result<std::unique_ptr<LayeredSurface>> create_layered_surface() const override {
    std::lock_guard lock(record_->mutex);
    record_->state.operations.push_back("surface_create");
    if (record_->gone()) return base::fail(base::os_error_text(EBADF));
    if (record_->faults.failing.contains("create_layered_surface")) return base::fail(base::os_error_text(EIO));
    // Starts a fresh surface state in the record, which update() and show_below() require; they
    // fail with EBADF while there is none.
    record_->state.surface = HeadlessSurfaceState{};
    // Setting the top bit of the low 32 keeps the surface's handle apart from the window's: window
    // 0x400001 gets surface 0x80400001.
    return std::unique_ptr<LayeredSurface>(std::make_unique<HeadlessLayeredSurface>(record_, handle_ | 0x80000000u));
  }
  base::Status add_subclass(std::uint32_t id, std::shared_ptr<NativeSubclass> subclass) override {
    std::lock_guard lock(record_->mutex);
    if (record_->gone()) return base::fail(base::os_error_text(EBADF));
    if (record_->faults.failing.contains("add_subclass")) return base::fail(base::os_error_text(EIO));
    // Ids are unique within a window. A second hook with a used id is refused and the first stays
    // in place, so a caller can look with find_subclass() before adding.
    for (const auto& [key, existing] : record_->subclasses) {
      if (key == id) return base::fail("the window has a hook with this id already");
    }
    record_->subclasses.emplace_back(id, std::move(subclass));
    return base::ok();
  }
  std::shared_ptr<NativeSubclass> find_subclass(std::uint32_t id) const override {
    std::lock_guard lock(record_->mutex);
    for (const auto& [key, existing] : record_->subclasses) {
      if (key == id) return existing;
    }
    return nullptr;
  }

 private:
  std::shared_ptr<WindowRecord> record_;
  std::uint64_t handle_;
};

// On the main thread: the hooks see the change; Destroyed is their last.
void deliver_native_event(const std::shared_ptr<WindowRecord>& record, std::uint64_t handle, NativeEventKind kind) {
  // This copy does two jobs. Hooks can add or look up hooks while being called, because the lock
  // is free and the loop walks its own list. And after the clear below it still holds the hooks,
  // so a hook owning a layered surface is not destroyed under the lock that the surface's
  // destructor takes.
  std::vector<std::shared_ptr<NativeSubclass>> hooks;
  {
    std::lock_guard lock(record->mutex);
    for (const auto& [id, hook] : record->subclasses) hooks.push_back(hook);
    if (kind == NativeEventKind::Destroyed) record->subclasses.clear();
  }
  HeadlessNativeWindow native(record, handle);
  for (const auto& hook : hooks) hook->on_native_event(native, kind);
}

}  // namespace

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
    // Read ahead of change(), which takes the same non-recursive mutex. When the fault is set, the
    // window reports itself hidden while the native side stays mapped.
    bool stays_mapped = false;
    {
      std::lock_guard lock(record_->mutex);
      stays_mapped = record_->faults.native_hide_ignored;
    }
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
  // The value is part of the log entry, as in `set_fullscreen true`, but a simulated failure is
  // named `set_fullscreen` alone and hits both values.
  base::Status set_fullscreen(bool v) override {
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
    // Capturing by reference is fine in these setters because change() runs the function before it
    // returns and does not store it.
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
    // Fetched before change(), since current_monitor() locks the record itself.
    auto monitor = current_monitor();
    return change("center", [&](HeadlessWindowState& s) {
      // With no monitor, or when the lookup failed, the position stays as it was; the call is
      // still logged and succeeds.
      if (!monitor || !*monitor) return;
      const double scale = (*monitor)->scale_factor > 0 ? (*monitor)->scale_factor : 1.0;
      const auto& work = (*monitor)->work_area;
      // The work area is physical and the position logical, so the area is divided by the scale
      // first. A work area of 1920x1040 at 0,0 and factor 1.25 is 1536x832 logical; an 800x600
      // window then lands at 368,116. A window larger than the area gets a negative offset and
      // overhangs both sides equally.
      s.position = {work.x / scale + (work.width / scale - s.size.width) / 2,
                    work.y / scale + (work.height / scale - s.size.height) / 2};
    });
  }
  // Changes no state, but goes through change() to be logged, to honour simulated failures and to
  // notify the hooks.
  base::Status start_dragging() override { return change("start_dragging", [](HeadlessWindowState&) {}); }
  base::Result<double> scale_factor() const override {
    auto monitor = current_monitor();
    // A simulated failure of `current_monitor` therefore makes this call fail too, with that
    // operation's name in the message.
    if (!monitor) return base::fail(monitor.error());
    return *monitor && (*monitor)->scale_factor > 0 ? (*monitor)->scale_factor : 1.0;
  }
  base::Result<std::optional<Monitor>> current_monitor() const override {
    std::lock_guard lock(record_->mutex);
    if (record_->faults.failing.contains("current_monitor")) return simulated("current_monitor");
    // The override is checked after the simulated failure, so a test that sets both gets the
    // failure.
    if (record_->faults.current_monitor) return *record_->faults.current_monitor;
    if (monitors_.empty()) return std::optional<Monitor>();
    return std::optional<Monitor>(monitors_.front());
  }
  // Ignores the current-monitor override, which lets a test put the window on a monitor other than
  // the primary one.
  base::Result<std::optional<Monitor>> primary_monitor() const override {
    std::lock_guard lock(record_->mutex);
    if (record_->faults.failing.contains("primary_monitor")) return simulated("primary_monitor");
    if (monitors_.empty()) return std::optional<Monitor>();
    return std::optional<Monitor>(monitors_.front());
  }
  // No pointer here: the primary button is never down, so no drag out starts.
  base::Result<bool> primary_button_down() const override { return false; }
  base::Result<std::shared_ptr<NativeWindow>> native_window() const override {
    std::lock_guard lock(record_->mutex);
    if (record_->faults.failing.contains("native_window")) return simulated("native_window");
    // Each call makes a new object over the same record, so compare native windows by handle() and
    // not by pointer. It is handed out even after destroy(); exists() then answers false.
    return std::shared_ptr<NativeWindow>(std::make_shared<HeadlessNativeWindow>(record_, handle_));
  }

 private:
  static std::unexpected<std::string> simulated(std::string_view operation) {
    return std::unexpected("simulated failure of " + std::string(operation));
  }
  // Cuts the arguments off a log entry: `set_size 800x600` becomes `set_size`. Without a space,
  // find() returns npos and the whole text is kept.
  static std::string operation_name(std::string_view logged) { return std::string(logged.substr(0, logged.find(' '))); }

  // Common path of the setters: log, check, apply under the lock, then notify with the lock
  // released. The entry is logged before the checks, so refused calls show up in the operations as
  // well, and a failure leaves the state untouched and the hooks unnotified.
  template <class F>
  base::Status change(std::string logged, F&& apply) {
    {
      std::lock_guard lock(record_->mutex);
      record_->state.operations.push_back(logged);
      if (record_->destroyed) return base::fail("window `" + label_ + "` is gone");
      if (record_->faults.failing.contains(operation_name(logged))) return simulated(operation_name(logged));
      apply(record_->state);
    }
    report_native_change();
    return base::ok();
  }
  // As the system would: the hooks hear of a change later, on the main thread.
  void report_native_change() {
    auto owner = app_.lock();
    // Without an application there is no main thread to deliver on; the change itself has been
    // made and still counts as a success.
    if (!owner) return;
    {
      std::lock_guard lock(record_->mutex);
      if (record_->subclasses.empty()) return;
    }
    // Posted without waiting, so the task holds the record and not this object, which may be gone
    // by the time it runs. The hooks are looked up at delivery: after several quick changes each
    // notification sees the latest state, not the one that caused it.
    owner->post_to_main_thread([record = record_, handle = handle_] {
      deliver_native_event(record, handle, NativeEventKind::Changed);
    });
  }
  // Common path of the getters. The value is copied out under the lock, so nothing returned refers
  // into the record. Unlike change(), it logs nothing.
  template <class F>
  auto read(std::string_view operation, F&& get) const -> base::Result<std::invoke_result_t<F&, const HeadlessWindowState&>> {
    std::lock_guard lock(record_->mutex);
    if (record_->destroyed) return base::fail("window `" + label_ + "` is gone");
    if (record_->faults.failing.contains(std::string(operation))) return simulated(operation);
    return get(record_->state);
  }

  std::string label_;
  std::vector<std::string> webviews_;
  std::weak_ptr<AppHandle> app_;
  std::vector<Monitor> monitors_;
  std::uint64_t handle_;
  std::shared_ptr<WindowRecord> record_;
};

// A page that loads nothing and runs no script itself; its scripts go to the application's script
// handler. It refers to window and application weakly, since the application owns it. The mutex
// guards just the two flags, as the label and the pointers are fixed at construction.
class HeadlessWebview final : public Webview {
 public:
  HeadlessWebview(std::string label, std::weak_ptr<Window> window, std::weak_ptr<HeadlessApp> app)
      : label_(std::move(label)), window_(std::move(window)), app_(std::move(app)) {}
  const std::string& label() const override { return label_; }
  std::shared_ptr<Window> window() const override { return window_.lock(); }
  std::string url() const override {
    std::lock_guard lock(mutex_);
    // An empty address stands for a page that has not loaded. This flag is independent of
    // page_alive(), so a test can set one without the other.
    return loaded_ ? "plovarix://localhost/index.html" : "";
  }
  bool page_alive() const override {
    std::lock_guard lock(mutex_);
    return alive_;
  }
  void set_alive(bool alive) {
    std::lock_guard lock(mutex_);
    alive_ = alive;
  }
  void set_loaded(bool loaded) {
    std::lock_guard lock(mutex_);
    loaded_ = loaded;
  }
  void call_function(std::string body, ScriptArguments arguments, ScriptDone done) override;

 private:
  std::string label_;
  std::weak_ptr<Window> window_;
  std::weak_ptr<HeadlessApp> app_;
  mutable std::mutex mutex_;
  bool alive_ = true;
  bool loaded_ = true;
};

namespace {

class HeadlessTray final : public TrayIcon {
 public:
  explicit HeadlessTray(TrayIconOptions options) : options_(std::move(options)) {}
  // Read without the lock: the id is fixed at construction, and the setters touch only the menu
  // and the tooltip.
  const std::string& id() const override { return options_.id; }
  base::Status set_menu(std::shared_ptr<Menu> menu) override {
    std::lock_guard lock(mutex_);
    options_.menu = std::move(menu);
    return base::ok();
  }
  std::shared_ptr<Menu> menu() const override {
    std::lock_guard lock(mutex_);
    return options_.menu;
  }
  base::Status set_tooltip(std::optional<std::string> tooltip) override {
    std::lock_guard lock(mutex_);
    options_.tooltip = std::move(tooltip);
    return base::ok();
  }
  // Returns a copy, so the tray callbacks are called with the mutex free and may replace the menu
  // or tooltip of their own icon. A choice under way keeps using the options it started with.
  TrayIconOptions options() const {
    std::lock_guard lock(mutex_);
    return options_;
  }

 private:
  mutable std::mutex mutex_;
  TrayIconOptions options_;
};

// Keeps hot keys in a plain list with one handler each and asks nothing of the system. A key fires
// when HeadlessApp::press_hotkey() is called for it.
class HeadlessShortcuts final : public GlobalShortcuts {
 public:
  base::Status register_hotkey(const Hotkey& hotkey, HotkeyHandler handler) override {
    std::lock_guard lock(mutex_);
    for (const auto& [key, h] : entries_) {
      if (key == hotkey) return base::fail("hot key is already registered");
    }
    entries_.emplace_back(hotkey, std::move(handler));
    return base::ok();
  }
  base::Status unregister_hotkey(const Hotkey& hotkey) override {
    std::lock_guard lock(mutex_);
    // The size before and after tells whether anything was removed, which is how an unknown key
    // becomes an error.
    const auto before = entries_.size();
    std::erase_if(entries_, [&](const auto& e) { return e.first == hotkey; });
    if (entries_.size() == before) return base::fail("hot key is not registered");
    return base::ok();
  }
  bool is_registered(const Hotkey& hotkey) const override {
    std::lock_guard lock(mutex_);
    for (const auto& [key, h] : entries_) {
      if (key == hotkey) return true;
    }
    return false;
  }
  // Hands out a copy of the handler, empty if the key is unknown, so that it is called without
  // this mutex and may unregister its own key.
  HotkeyHandler find(const Hotkey& hotkey) const {
    std::lock_guard lock(mutex_);
    for (const auto& [key, h] : entries_) {
      if (key == hotkey) return h;
    }
    return nullptr;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<Hotkey, HotkeyHandler>> entries_;
};

// The stand-in for the main thread: one thread draining a task queue. Shared
// with the thread so that the loop may outlive the application object.
struct MainLoop {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  // Written once by the new thread before the constructor of HeadlessApp returns, which is why
  // is_main_thread() may read it without the lock.
  std::thread::id id;

  void run() {
    while (true) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return stopping || !tasks.empty(); });
        // Stopping wins over waiting tasks: whatever is still queued is not run but dropped by
        // stop_main_loop().
        if (stopping) return;
        // Moved out so that the task runs, and is destroyed with all it captured, while the mutex
        // is free. A task may post further tasks, and releasing its captures may even destroy the
        // application, which locks this mutex to stop the loop.
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      try {
        task();
      } catch (...) {
        // A failed task stays with the task.
      }
    }
  }
};

// Carries one answer from whichever thread produces it to the one thread waiting in invoke().
struct AnswerWait {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<InvokeResponse> response;

  void set(InvokeResponse value) {
    {
      std::lock_guard lock(mutex);
      // The first answer wins and later ones are ignored, so a handler that answers twice cannot
      // change what the waiter sees.
      if (response) return;
      response = std::move(value);
    }
    ready.notify_all();
  }
  InvokeResponse wait() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return response.has_value(); });
    // Moves the answer out, so wait() is meant to be called once. The optional stays engaged,
    // which keeps late answers ignored.
    return std::move(*response);
  }
};

// A call on its way to the main thread; answers the waiter itself when the
// loop drops it before delivery.
struct PendingCall {
  InvokeMessage message;
  InvokeHandler handler;
  // Has to be set before the last reference to the call goes, as the destructor uses it.
  std::shared_ptr<AnswerWait> wait;
  // Set just before the call is handed to the handler. From then on the answer is the handler's
  // duty and the destructor keeps quiet.
  bool delivered = false;
  ~PendingCall() {
    if (!delivered) wait->set(ErrorAnswer{std::string(kMainThreadTaskDropped)});
  }
};

}  // namespace
}  // namespace headless_detail

using headless_detail::HeadlessTray;
using headless_detail::HeadlessWebview;
using headless_detail::HeadlessWindow;
using headless_detail::MainLoop;
using headless_detail::PendingCall;
using headless_detail::AnswerWait;
using headless_detail::HeadlessShortcuts;

// The application's state behind one mutex, apart from the shortcuts and the loop, which bring
// their own. Code must release this mutex before waiting for the main thread, because the work
// done there usually takes it again.
struct HeadlessApp::Impl {
  HeadlessOptions options;
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<HeadlessWindow>> windows;
  std::vector<std::shared_ptr<HeadlessWebview>> webviews;
  InvokeHandler handler;
  std::function<void(const RecordedEvent&)> sink;
  std::vector<RecordedEvent> events;
  std::vector<RecordedDelivery> deliveries;
  WindowEventHandler window_handler;
  RunEventHandler run_handler;
  std::vector<std::shared_ptr<HeadlessTray>> trays;
  ScriptHandler script_handler;
  std::vector<RecordedScript> scripts;
  HeadlessShortcuts shortcuts;
  std::vector<std::optional<int>> exit_requests;
  std::optional<int> exit_code;
  // Used with the mutex above and signalled once exit_code has a value; mutable because
  // wait_for_exit() is const.
  mutable std::condition_variable exit_seen;
  std::uint64_t next_handle = 0x400001;
  // Shared with the thread, so a loop whose application was destroyed by one of its own tasks can
  // still read its mutex and stop flag and finish.
  std::shared_ptr<MainLoop> loop = std::make_shared<MainLoop>();
  std::thread loop_thread;

  // Does not lock: the caller must hold the mutex. It returns a shared pointer, so the window
  // stays usable after the mutex is released even if another thread removes it from the list.
  std::shared_ptr<HeadlessWindow> find_window(std::string_view label) const {
    for (const auto& w : windows) {
      if (w->label() == label) return w;
    }
    return nullptr;
  }
  void remove_window(const std::string& label) {
    std::lock_guard lock(mutex);
    std::erase_if(windows, [&](const auto& w) { return w->label() == label; });
    // The label test is needed because the window being destroyed is often still held by its
    // caller, so its webviews' weak pointers still lock. Webviews whose window is already gone are
    // swept out along the way.
    std::erase_if(webviews, [&](const auto& v) {
      auto window = v->window();
      return !window || window->label() == label;
    });
  }
};

namespace {

// Runs `work` on the loop and waits (directly when already there).
template <class F>
void on_loop(HeadlessApp& app, F work) {
  (void)run_on_main_thread(app, std::move(work));
}

}  // namespace

namespace headless_detail {

// Asks for a close and leaves the decision to the window event handler; success means the request
// was made, not that the window is gone. The lock is released before the request, since the
// handler may query this window or destroy it.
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

// Destroys without asking. The order matters: the record is marked first, so setters called by
// hooks already fail; then the hooks get their last event, the application forgets the window and
// its listeners, and the window event goes out last.
base::Status HeadlessWindow::destroy() {
  auto owner = std::static_pointer_cast<HeadlessApp>(app());
  {
    std::lock_guard lock(record_->mutex);
    record_->state.operations.push_back("destroy");
    // Makes a second destroy() fail, so the hooks and the event handler hear of the destruction
    // once.
    if (record_->destroyed) return base::fail("window `" + label_ + "` is gone");
    record_->destroyed = true;
    record_->state.visible = false;
    record_->state.native_mapped = false;
  }
  // Without an application the record is still marked, but nobody is notified.
  if (owner) {
    (void)run_on_main_thread(*owner, [record = record_, handle = handle_] {
      deliver_native_event(record, handle, NativeEventKind::Destroyed);
    });
    owner->impl_->remove_window(label_);
    for (const auto& webview : webviews_) owner->listeners().forget_webview(webview);
    // Reported after the removal, so a handler that lists the windows or looks up the label no
    // longer finds this one.
    owner->report_window_event(label_, WindowEvent{WindowEventKind::Destroyed});
  }
  return base::ok();
}

// Queues the script and returns at once; `done` is called later on the main thread, or right here
// if the application is gone.
void HeadlessWebview::call_function(std::string body, ScriptArguments arguments, ScriptDone done) {
  auto app = app_.lock();
  if (!app) {
    if (done) done(std::unexpected(std::string("the application is gone")));
    return;
  }
  // The task owns the application until it has run, so it may hold the last reference and destroy
  // it on the loop thread. Whether the page is alive is sampled now: a page marked dead after this
  // call still answers this script.
  app->post_to_main_thread([app, label = label_, body = std::move(body), arguments = std::move(arguments),
                            done = std::move(done), alive = page_alive()]() mutable {
    HeadlessApp::ScriptHandler handler;
    {
      std::lock_guard lock(app->impl_->mutex);
      // Recorded even for a dead page, so scripts() shows what was attempted and not only what was
      // answered.
      app->impl_->scripts.push_back({label, body, arguments});
      handler = app->impl_->script_handler;
    }
    // The answer when no script handler is set: JSON null, as from a script that returns nothing.
    base::Result<std::string> result = std::string("null");
    if (!alive) {
      result = std::unexpected(std::string("the web process is gone"));
    } else if (handler) {
      result = handler(label, body, arguments);
    }
    if (done) done(std::move(result));
  });
}

}  // namespace headless_detail

// The object has to live in a shared pointer, because creating windows, invoking and requesting an
// exit rely on weak_from_this() and shared_from_this().
std::shared_ptr<HeadlessApp> HeadlessApp::create(HeadlessOptions options) {
  return std::shared_ptr<HeadlessApp>(new HeadlessApp(std::move(options)));
}

HeadlessApp::HeadlessApp(HeadlessOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  use_env(impl_->options.env);
  set_info(AppInfo{impl_->options.identifier, "plovarix-desktop", impl_->options.version});
  auto loop = impl_->loop;
  std::mutex started_mutex;
  std::condition_variable started;
  bool up = false;
  // The thread captures the loop by value and the three start-up locals by reference; it uses the
  // locals only in the block below, before run().
  impl_->loop_thread = std::thread([loop, &started_mutex, &started, &up] {
    {
      // Notified under the lock: the constructor's locals die once it returns.
      std::lock_guard lock(started_mutex);
      loop->id = std::this_thread::get_id();
      up = true;
      started.notify_all();
    }
    loop->run();
  });
  std::unique_lock lock(started_mutex);
  // Returning earlier would let is_main_thread() compare with an id not yet written. The flag
  // covers the case where the thread signals before this wait begins.
  started.wait(lock, [&] { return up; });
}

HeadlessApp::~HeadlessApp() { stop_main_loop(); }

// Ends the loop after the task now running and drops the rest. It may be called again, as the
// destructor does after an explicit stop: the thread is then no longer joinable and the queue is
// empty.
void HeadlessApp::stop_main_loop() {
  auto& loop = *impl_->loop;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(loop.mutex);
    loop.stopping = true;
    // Taken in the same locked step that sets the flag. Since post_to_main_thread() tests the flag
    // under this mutex, no task can slip into the queue afterwards.
    dropped.swap(loop.tasks);
  }
  loop.ready.notify_all();
  if (impl_->loop_thread.joinable()) {
    // True when a task on the loop stops it, for instance by releasing the last reference to the
    // application. A thread cannot join itself, and destroying a joinable std::thread ends the
    // process, so it is detached and leaves run() on its own.
    if (impl_->loop_thread.get_id() == std::this_thread::get_id()) {
      impl_->loop_thread.detach();
    } else {
      impl_->loop_thread.join();
    }
  }
  // Destroyed outside the loop's mutex because this runs code: a dropped PendingCall answers its
  // waiter here, which lets a blocked invoke() return.
  dropped.clear();
}

std::shared_ptr<Window> HeadlessApp::create_window(const std::string& label, std::vector<std::string> webview_labels) {
  std::lock_guard lock(impl_->mutex);
  // An existing window is returned as it is, and the webview labels passed in are ignored.
  if (auto existing = impl_->find_window(label)) return existing;
  if (webview_labels.empty()) webview_labels.push_back(label);
  // Built before the loop below, which moves the labels out of the vector; the window takes its
  // own copy of them first. Handles count up from 0x400001 and are not reused.
  auto window = std::make_shared<HeadlessWindow>(label, webview_labels, weak_from_this(), impl_->options.monitors,
                                                 impl_->next_handle++);
  for (auto& webview : webview_labels) {
    impl_->webviews.push_back(std::make_shared<HeadlessWebview>(std::move(webview), window, weak_from_this()));
  }
  impl_->windows.push_back(window);
  return window;
}

// Unlike the overload taking a label, this one treats a label in use as an error, because the
// options could not be applied to a window that exists.
base::Result<std::shared_ptr<Window>> HeadlessApp::create_window(const WindowOptions& options) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->find_window(options.label)) return base::fail("a window labelled `" + options.label + "` already exists");
  }
  auto window = std::static_pointer_cast<HeadlessWindow>(create_window(options.label));
  auto record = window->record();
  std::lock_guard lock(record->mutex);
  // Written directly and not through the setters, so a new window starts with an empty operation
  // log as far as these options go, and no hook is notified.
  auto& s = record->state;
  s.visible = options.visible;
  s.native_mapped = options.visible;
  // A window created hidden does not get the focus, whatever the options ask.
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
  if (options.position) s.position = *options.position;
  return std::shared_ptr<Window>(window);
}

// Applies to calls made from now on: invoke() copies the handler when it queues a call, so a call
// already waiting keeps the earlier one.
void HeadlessApp::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

void HeadlessApp::set_event_sink(std::function<void(const RecordedEvent&)> sink) {
  std::lock_guard lock(impl_->mutex);
  impl_->sink = std::move(sink);
}

std::vector<RecordedEvent> HeadlessApp::events() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->events;
}

// Clears the events together with their deliveries, so the two lists stay in step; recorded
// scripts and exit requests remain.
void HeadlessApp::clear_events() {
  std::lock_guard lock(impl_->mutex);
  impl_->events.clear();
  impl_->deliveries.clear();
}

std::vector<RecordedDelivery> HeadlessApp::deliveries() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->deliveries;
}

// The handler is looked up when an event is delivered on the main thread, so a change also affects
// events still waiting there.
void HeadlessApp::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->window_handler = std::move(handler);
}

void HeadlessApp::set_run_event_handler(RunEventHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->run_handler = std::move(handler);
}

// Sends a command as if from the window's first webview and blocks until it is answered. Call it
// from a thread other than the main one: the queued call needs that thread, which would be stuck
// waiting for itself.
InvokeResponse HeadlessApp::invoke(const std::string& window_label, std::string command, InvokePayload payload,
                                   Headers headers) {
  // Creates the window if the label is unknown, so a test can invoke without setting one up.
  auto window = create_window(window_label);
  const auto labels = window->webview_labels();
  auto call = std::make_shared<PendingCall>();
  call->message = InvokeMessage{shared_from_this(), labels.empty() ? nullptr : get_webview(labels.front()),
                                std::move(command), std::move(payload), std::move(headers)};
  {
    // Taken only after get_webview() has returned, as that locks the same mutex.
    std::lock_guard lock(impl_->mutex);
    call->handler = impl_->handler;
  }
  auto wait = std::make_shared<AnswerWait>();
  call->wait = wait;
  post_to_main_thread([call] {
    // Set before the handler gets the message, so the destructor does not answer in its place when
    // the call is released.
    call->delivered = true;
    auto answer = call->wait;
    deliver_invoke(call->handler, std::move(call->message),
                   [answer](InvokeResponse response) { answer->set(std::move(response)); });
  });
  // Leaves the queued task as the only owner. If the loop drops the task, the call's destructor
  // runs and answers; with a reference kept here it would not, and the wait below would never end.
  call.reset();
  return wait->wait();
}

// Returns after the handler has decided and, unless it prevented the close, after the window was
// destroyed. An unknown label is ignored.
void HeadlessApp::request_close(const std::string& label) {
  on_loop(*this, [this, label] {
    std::shared_ptr<HeadlessWindow> window;
    WindowEventHandler handler;
    {
      std::lock_guard lock(impl_->mutex);
      window = impl_->find_window(label);
      handler = impl_->window_handler;
    }
    if (!window) return;
    // Lives on the stack for the length of the handler call; the event carries only its address,
    // so a handler must not keep the event for later.
    CloseRequest close;
    if (handler) handler(*window, WindowEvent{WindowEventKind::CloseRequested, &close});
    if (!close.prevented()) (void)window->destroy();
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
    window = impl_->find_window(label);
  }
  if (!window) return;
  // Plays a native event to the hooks without touching the window's state. Sent this way,
  // Destroyed removes the hooks but does not mark the window as destroyed.
  on_loop(*this, [window, kind] { headless_detail::deliver_native_event(window->record(), window->handle(), kind); });
}

// Returns a snapshot that later changes do not affect. A destroyed window has left the list, so it
// gives no state, just like an unknown label.
std::optional<HeadlessWindowState> HeadlessApp::window_state(const std::string& label) const {
  std::shared_ptr<HeadlessWindow> window;
  {
    std::lock_guard lock(impl_->mutex);
    window = impl_->find_window(label);
  }
  if (!window) return std::nullopt;
  auto record = window->record();
  std::lock_guard lock(record->mutex);
  return record->state;
}

void HeadlessApp::set_faults(const std::string& label, HeadlessFaults faults) {
  std::shared_ptr<HeadlessWindow> window;
  {
    std::lock_guard lock(impl_->mutex);
    window = impl_->find_window(label);
  }
  if (!window) return;
  auto record = window->record();
  std::lock_guard lock(record->mutex);
  // Replaces the whole set, so faults left out of the new one end here.
  record->faults = std::move(faults);
  // Copied into the state and never cleared here: once a test made the native window vanish, later
  // faults without native_gone do not bring it back.
  if (record->faults.native_gone) record->state.native_gone = true;
}

base::Status HeadlessApp::choose_tray_item(const std::string& tray_id, const std::string& item_id) {
  auto tray = std::static_pointer_cast<HeadlessTray>(tray_by_id(tray_id));
  if (!tray) return base::fail("no tray icon `" + tray_id + "`");
  auto options = tray->options();
  // The item must be in the icon's current menu, so a test cannot choose something a user would
  // not see. Past this point the call succeeds even if no menu callback is set.
  if (!options.menu || !options.menu->find(item_id)) return base::fail("no menu item `" + item_id + "`");
  on_loop(*this, [this, options, item_id] {
    if (options.on_menu_event) options.on_menu_event(*this, item_id);
  });
  return base::ok();
}

// Returns after the callback has run on the main thread; an icon without one accepts the click and
// does nothing.
base::Status HeadlessApp::click_tray_icon(const std::string& tray_id, TrayIconEvent event) {
  auto tray = std::static_pointer_cast<HeadlessTray>(tray_by_id(tray_id));
  if (!tray) return base::fail("no tray icon `" + tray_id + "`");
  auto options = tray->options();
  on_loop(*this, [this, options, event] {
    if (options.on_icon_event) options.on_icon_event(*this, event);
  });
  return base::ok();
}

// Looked up when a script runs on the main thread, so it also serves scripts queued before it was
// set.
void HeadlessApp::set_script_handler(ScriptHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->script_handler = std::move(handler);
}

std::vector<RecordedScript> HeadlessApp::scripts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->scripts;
}

void HeadlessApp::set_page_alive(const std::string& webview, bool alive) {
  auto view = std::static_pointer_cast<HeadlessWebview>(get_webview(webview));
  if (view) view->set_alive(alive);
}

void HeadlessApp::set_page_loaded(const std::string& webview, bool loaded) {
  auto view = std::static_pointer_cast<HeadlessWebview>(get_webview(webview));
  if (view) view->set_loaded(loaded);
}

// Returns whether a handler was found, after it has run on the main thread. The handler is a copy,
// so it still completes if the key is unregistered meanwhile.
bool HeadlessApp::press_hotkey(const Hotkey& hotkey, HotkeyState state) {
  auto handler = impl_->shortcuts.find(hotkey);
  if (!handler) return false;
  on_loop(*this, [this, handler, hotkey, state] { handler(*this, hotkey, state); });
  return true;
}

std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->exit_code;
}

// Gives the code as soon as it is known, or nothing when the timeout passes first. Asking again
// after an exit returns at once.
std::optional<int> HeadlessApp::wait_for_exit(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  impl_->exit_seen.wait_for(lock, timeout, [&] { return impl_->exit_code.has_value(); });
  return impl_->exit_code;
}

std::vector<std::optional<int>> HeadlessApp::exit_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->exit_requests;
}

// Queues the exit and returns without waiting; use wait_for_exit() for the result. If the handler
// prevents code 3, it stays in exit_requests() with no exit code; a later request with 0 can still
// succeed, and after that further requests are neither recorded nor reported.
void HeadlessApp::request_exit(int code) {
  auto self = shared_from_this();
  post_to_main_thread([self, code] {
    RunEventHandler handler;
    {
      std::lock_guard lock(self->impl_->mutex);
      if (self->impl_->exit_code) return;  // the loop is over already
      self->impl_->exit_requests.push_back(code);
      handler = self->impl_->run_handler;
    }
    ExitRequest request(code);
    RunEvent requested{RunEventKind::ExitRequested, &request};
    if (handler) handler(*self, requested);
    if (request.prevented()) return;
    RunEvent exit{RunEventKind::Exit, nullptr};
    if (handler) handler(*self, exit);
    {
      std::lock_guard lock(self->impl_->mutex);
      // Stored after the Exit handler has returned, so whoever sees the code knows that the
      // handler's clean-up is finished. This does not stop the loop's thread, which
      // stop_main_loop() does.
      self->impl_->exit_code = code;
    }
    self->impl_->exit_seen.notify_all();
  });
}

base::Result<std::shared_ptr<TrayIcon>> HeadlessApp::add_tray_icon(TrayIconOptions options) {
  std::lock_guard lock(impl_->mutex);
  for (const auto& tray : impl_->trays) {
    if (tray->id() == options.id) return base::fail("a tray icon `" + options.id + "` already exists");
  }
  auto tray = std::make_shared<HeadlessTray>(std::move(options));
  impl_->trays.push_back(tray);
  return std::shared_ptr<TrayIcon>(tray);
}

std::shared_ptr<TrayIcon> HeadlessApp::tray_by_id(std::string_view id) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& tray : impl_->trays) {
    if (tray->id() == id) return tray;
  }
  return nullptr;
}

GlobalShortcuts* HeadlessApp::global_shortcuts() { return &impl_->shortcuts; }

std::shared_ptr<Window> HeadlessApp::get_window(std::string_view label) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->find_window(label);
}

std::shared_ptr<Webview> HeadlessApp::get_webview(std::string_view label) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& w : impl_->webviews) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Window>> HeadlessApp::windows() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->windows.begin(), impl_->windows.end()};
}

// Compares with the loop's thread, not the thread that started the process; a test's own main
// function is not on the main thread in this sense.
bool HeadlessApp::is_main_thread() const { return std::this_thread::get_id() == impl_->loop->id; }

// Runs tasks in the order they were posted. The caller is not told when the loop has stopped; a
// task that must report this does so when destroyed, as PendingCall does.
void HeadlessApp::post_to_main_thread(std::function<void()> task) {
  auto& loop = *impl_->loop;
  {
    std::lock_guard lock(loop.mutex);
    if (!loop.stopping) {
      loop.tasks.push_back(std::move(task));
      // A moved-from std::function has an unspecified value, so it is emptied explicitly: after a
      // successful post nothing is left here to be destroyed.
      task = nullptr;
    }
  }
  loop.ready.notify_one();
  // A stopped loop drops the task here, outside the lock.
}

base::Runtime& HeadlessApp::runtime() const {
  // A test may supply its own runtime to be independent of the process-wide one.
  return impl_->options.runtime ? *impl_->options.runtime : base::Runtime::global();
}

base::Result<std::filesystem::path> HeadlessApp::app_data_dir() const {
  if (!impl_->options.app_data_dir.empty()) return impl_->options.app_data_dir;
  return default_app_data_dir();
}

// Records an event, works out which page listeners it reaches, and passes it to the sink on the
// calling thread. No page code runs. Without a target the event goes to all webviews listening for
// it.
base::Status HeadlessApp::deliver_event(const std::string* target, std::string_view event,
                                        std::string_view payload_json) {
  RecordedEvent recorded{std::string(event), target ? std::optional<std::string>(*target) : std::nullopt,
                         std::string(payload_json)};
  // The page handlers it reaches: every listening webview, or those of the target window.
  auto include = [this, target](const std::string& webview) {
    if (!target) return true;
    // A target may name a webview or a window. With target `main`, the webview `main` matches
    // here, and a webview `side` matches below if its window is labelled `main`.
    if (webview == *target) return true;
    auto view = get_webview(webview);
    auto window = view ? view->window() : nullptr;
    return window && window->label() == *target;
  };
  // Has to come before the lock below, because the filter calls get_webview(), which takes the
  // same mutex.
  auto reached = listeners().targets(event, include);
  std::function<void(const RecordedEvent&)> sink;
  {
    std::lock_guard lock(impl_->mutex);
    // The event is recorded even if nobody listens; deliveries get one entry for each webview
    // reached, with the ids of its listeners.
    impl_->events.push_back(recorded);
    for (auto& t : reached) {
      impl_->deliveries.push_back({t.webview_label, std::string(event), std::move(t.ids), std::string(payload_json)});
    }
    sink = impl_->sink;
  }
  // Called unlocked, so the sink may read events() or emit another event.
  if (sink) sink(recorded);
  return {};
}

}  // namespace shell
