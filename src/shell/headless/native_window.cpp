// The platform windows of the headless backend: stand-ins over the window
// records that count operations, honour injected faults and keep the layered
// surfaces made through them.
#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fmt/format.h>

#include "shell/headless/internal.h"

namespace shell::headless_detail {
namespace {

// Builds the text kept in the operations list: an 820x620 surface at 90,40 gives "surface_update
// 820x620 at 90,40".
std::string surface_text(std::string_view what, PhysicalSize size, PhysicalPoint at) {
  return fmt::format("{} {}x{} at {},{}", what, size.width, size.height, at.x, at.y);
}

// Runs the test's hook of a surface update outside every lock.
void run_surface_hook(WindowRecord& record) {
  // The hook is copied under the lock and called after its release, because a hook that asks the
  // window anything would lock the same non-recursive mutex again.
  std::function<void()> hook;
  {
    std::lock_guard lock(record.mutex);
    hook = record.faults.during_surface_update;
  }
  if (hook) hook();
}

// Holds only a handle and a link to the record; position, size and update count live in the
// record's state.surface.
class HeadlessLayeredSurface final : public LayeredSurface {
 public:
  // Weak: the record's hooks may own this surface.
  HeadlessLayeredSurface(std::weak_ptr<WindowRecord> record, std::uint64_t handle)
      : record_(std::move(record)), handle_(handle) {}
  // Takes the record's mutex, so a surface must not be destroyed by code that already holds it.
  // The local shared pointer is declared before the guard, so the mutex is unlocked before the
  // record can be freed.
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
    run_surface_hook(*record);
    std::uint8_t max_alpha = 0;
    // Alpha is the last byte of each four-byte pixel. Eight bytes with 40 at index 3 and 200 at
    // index 7 give 200; an empty span gives 0.
    for (std::size_t i = 3; i < pixels.size(); i += 4) max_alpha = std::max(max_alpha, pixels[i]);
    std::lock_guard lock(record->mutex);
    // Recorded ahead of the fault check, so a failed attempt shows in the operations too.
    record->state.operations.push_back(surface_text("surface_update", size, at));
    if (record->faults.failing.contains("surface_update")) return base::fail(base::os_error_text(EIO));
    // The hook ran without the lock and may have changed the record, so the surface is looked up
    // only now.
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
    run_surface_hook(*record);
    std::lock_guard lock(record->mutex);
    record->state.operations.push_back(surface_text("surface_show", size, at));
    if (record->faults.failing.contains("surface_show")) return base::fail(base::os_error_text(EIO));
    if (!record->state.surface) return base::fail(base::os_error_text(EBADF));
    auto& surface = *record->state.surface;
    surface.shown = true;
    surface.at = at;
    surface.size = size;
    surface.below = owner.handle();
    return base::ok();
  }
  void hide() override {
    auto record = record_.lock();
    if (!record) return;
    std::lock_guard lock(record->mutex);
    record->state.operations.push_back("surface_hide");
    if (record->state.surface) record->state.surface->shown = false;
  }

 private:
  std::weak_ptr<WindowRecord> record_;
  std::uint64_t handle_;
};

// Keeps no window state of its own, so several of these objects can stand for one record and agree
// with each other.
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
    // An ignored hide still reports success; a caller notices it only by asking is_visible() or
    // state() afterwards.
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
    if (record_->faults.failing.contains("clear_clip_region")) return base::fail(base::os_error_text(EIO));
    return base::ok();
  }
  base::Result<NativeWindowState> state() const override {
    std::lock_guard lock(record_->mutex);
    if (record_->gone()) return base::fail(base::os_error_text(EBADF));
    const auto& s = record_->state;
    // A minimized window stays mapped but does not count as visible here, whereas is_visible()
    // looks at the mapping alone.
    return NativeWindowState{s.native_mapped && !s.minimized, s.minimized, s.maximized, record_->faults.cloaked};
  }
  // A full-screen window covers its monitor.
  base::Result<PhysicalSize> client_size() const override {
    std::lock_guard lock(record_->mutex);
    if (record_->gone()) return base::fail(base::os_error_text(EBADF));
    if (record_->faults.failing.contains("client_size")) return base::fail(base::os_error_text(EIO));
    auto monitor = record_->monitor();
    // Monitor bounds are already physical pixels, so no scale is applied. Without a monitor, a
    // full-screen window falls through to its own size at scale 1.0.
    if (record_->state.fullscreen && monitor) return PhysicalSize{monitor->bounds.width, monitor->bounds.height};
    const double scale = record_->scale();
    // A logical 1400x887 at scale 1.25 becomes 1750x1109, as 1108.75 rounds up. Negative sizes are
    // clamped to 0 first, since converting them to an unsigned type is undefined.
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
    // Signed and not clamped, because a window may lie left of or above the origin: x of -100 at
    // scale 1.5 gives -150.
    return PhysicalPoint{static_cast<std::int32_t>(std::round(record_->state.position.x * scale)),
                         static_cast<std::int32_t>(std::round(record_->state.position.y * scale))};
  }
  base::Result<PhysicalRect> nearest_monitor() const override {
    std::lock_guard lock(record_->mutex);
    auto monitor = record_->monitor();
    // Reached when the record has no monitors, or when the injected override is set but holds
    // none.
    if (!monitor) return base::fail("the window is on no monitor");
    return monitor->bounds;
  }
  std::uint32_t dpi() const override {
    std::lock_guard lock(record_->mutex);
    // Scale 1.0 gives 96, 1.25 gives 120 and 1.5 gives 144.
    return static_cast<std::uint32_t>(std::lround(96.0 * record_->scale()));
  }
  base::Result<std::unique_ptr<LayeredSurface>> create_layered_surface() const override {
    std::lock_guard lock(record_->mutex);
    record_->state.operations.push_back("surface_create");
    if (record_->gone()) return base::fail(base::os_error_text(EBADF));
    if (record_->faults.failing.contains("create_layered_surface")) return base::fail(base::os_error_text(EIO));
    // A record describes one surface at a time: creating another starts again from a hidden, empty
    // state with no updates counted.
    record_->state.surface = HeadlessSurfaceState{};
    // Setting the top bit of the low 32 keeps the surface's handle apart from its window's:
    // 0x400001 becomes 0x80400001.
    return std::unique_ptr<LayeredSurface>(std::make_unique<HeadlessLayeredSurface>(record_, handle_ | 0x80000000u));
  }
  base::Status add_subclass(std::uint32_t id, std::shared_ptr<NativeSubclass> subclass) override {
    std::lock_guard lock(record_->mutex);
    if (record_->gone()) return base::fail(base::os_error_text(EBADF));
    if (record_->faults.failing.contains("add_subclass")) return base::fail(base::os_error_text(EIO));
    // Ids are unique within a window, which lets find_subclass stop at the first match; a
    // duplicate leaves the existing hook in place.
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

}  // namespace

std::shared_ptr<NativeWindow> make_native_window(std::shared_ptr<WindowRecord> record, std::uint64_t handle) {
  return std::make_shared<HeadlessNativeWindow>(std::move(record), handle);
}

void deliver_native_event(const std::shared_ptr<WindowRecord>& record, std::uint64_t handle, NativeEventKind kind) {
  // Hooks run from this copy without the lock, so they may query the window or add further hooks,
  // which first see the next event.
  std::vector<std::shared_ptr<NativeSubclass>> hooks;
  {
    std::lock_guard lock(record->mutex);
    for (const auto& [id, hook] : record->subclasses) hooks.push_back(hook);
    // The copies above keep the hooks alive past this point. Otherwise clearing could destroy a
    // hook that owns a layered surface, whose destructor would lock the mutex held here.
    if (kind == NativeEventKind::Destroyed) record->subclasses.clear();
  }
  // Lives only for this call, so a hook must not keep the reference it is given.
  HeadlessNativeWindow native(record, handle);
  for (const auto& hook : hooks) hook->on_native_event(native, kind);
}

}  // namespace shell::headless_detail
