/*
 * Carries out the search service's window operations on shell windows, which it looks up by label
 * on each call and never stores. The service speaks in physical pixels, while the shell is given
 * sizes and positions divided by the window's scale; move_resize and move_to convert one way and
 * frame converts back. Outline calls go by the native handle to the X display instead. Windows are
 * created hidden with equal size limits, so a later resize must move the limits along with the
 * size.
 */
#include "app/ipc/bodies/file_search_windows.h"

#include <cmath>
#include <string>
#include <vector>

#include "app/lifecycle/main_window.h"
#include "app/window_chrome/window_chrome.h"
#include "native_runtime/file_search/windows/layout_compute.h"
#include "os/capture/bounding_shape.h"
#include "os/env.h"
#include "platform/window_shadow/window_shadow.h"
#include "shell/app.h"
#include "shell/checked_hide.h"
#include "shell/native_window.h"
#include "shell/window.h"

namespace app::ipc::bodies {
namespace {

namespace fsearch = ::native_runtime::file_search;

class ShellSearchWindowHost final : public fsearch::SearchWindowHost {
 public:
  explicit ShellSearchWindowHost(shell::AppHandle& app) : app_(app) {}

  bool exists(std::string_view label) override { return app_.get_window(label) != nullptr; }
  base::Result<std::filesystem::path> app_data_dir() override { return app_.app_data_dir(); }
  // The created window is not kept here; later calls find it by the label in the options. A
  // failure keeps the shell's error text.
  base::Status create(const fsearch::SearchWindowOptions& options) override {
    auto made = app_.create_window(search_window_options(options));
    if (!made) return base::fail(made.error());
    return base::ok();
  }
  // Gives no value when the window is missing, when its native window cannot be had or is null, or
  // when the handle is still 0. The outline methods depend on this, so they never pass a zero
  // handle to X.
  std::optional<std::uint64_t> native_handle(std::string_view label) override {
    auto window = app_.get_window(label);
    if (!window) return std::nullopt;
    auto native = window->native_window();
    if (!native || !*native || (*native)->handle() == 0) return std::nullopt;
    return (*native)->handle();
  }
  // A missing window and a failed destroy both pass silently. Use destroy_checked when the caller
  // has to know the outcome.
  void destroy(std::string_view label) override {
    if (auto window = app_.get_window(label))
      base::ignore_result(window->destroy(), "best-effort window chrome; the window may be gone");
  }
  base::Status show_and_focus(std::string_view label) override {
    auto window = app_.get_window(label);
    if (!window) return base::fail("no window");
    // The window is shown before it is given the focus, and a failed show ends the call with its
    // own error, without a focus attempt.
    if (auto shown = window->show(); !shown) return shown;
    return window->set_focus();
  }
  base::Status hide_checked(std::string_view label) override {
    auto window = app_.get_window(label);
    if (!window) return base::fail("no window");
    return shell::hide_window_checked(*window);
  }
  base::Status show_without_focus(std::string_view label) override {
    auto window = app_.get_window(label);
    if (!window) return base::fail("no window");
    return window->show_without_focus();
  }
  base::Status destroy_checked(std::string_view label) override {
    auto window = app_.get_window(label);
    if (!window) return base::fail("no window");
    return window->destroy();
  }
  // GTK places and sizes in its own pixels: the physical ones over its scale.
  base::Status move_resize(std::string_view label, const fsearch::Rect& rect) override {
    auto window = app_.get_window(label);
    if (!window) return base::fail("no window");
    const double k = gtk_scale(*window);
    // The divisor is a double, so fractions survive: a width of 301 physical pixels at scale 2
    // becomes 150.5.
    const shell::LogicalSize size{rect.width / k, rect.height / k};
    // The size limits keep the window at its size (see search_window_options).
    if (auto limited = window->set_min_size(size); !limited) return limited;
    // Both limits are set to the new size before the size itself, because a window still held by
    // its old limits could not take it. An error in any step returns at once and leaves the
    // earlier steps in force.
    if (auto limited = window->set_max_size(size); !limited) return limited;
    if (auto sized = window->set_size(size); !sized) return sized;
    return window->set_position({rect.x / k, rect.y / k});
  }
  base::Status move_to(std::string_view label, std::int32_t x, std::int32_t y) override {
    auto window = app_.get_window(label);
    if (!window) return base::fail("no window");
    const double k = gtk_scale(*window);
    // Moves without touching size or limits, so it needs fewer steps than move_resize. The double
    // divisor again keeps fractions and negative coordinates intact.
    return window->set_position({x / k, y / k});
  }
  // Reverses the conversion of move_resize: shell values times the scale give physical pixels. The
  // position is that of the outer window, the size that of the inner one.
  base::Result<fsearch::Rect> frame(std::string_view label) override {
    auto window = app_.get_window(label);
    if (!window) return base::fail("no window");
    auto at = window->outer_position();
    if (!at) return std::unexpected(at.error());
    auto size = window->inner_size();
    if (!size) return std::unexpected(size.error());
    const double k = gtk_scale(*window);
    // Rounds to the nearest pixel instead of cutting off, since dividing and multiplying again may
    // give 100.9999 for 101, and a plain cast would lose a pixel.
    return fsearch::Rect{static_cast<std::int32_t>(std::lround(at->x * k)),
                         static_cast<std::int32_t>(std::lround(at->y * k)),
                         static_cast<std::uint32_t>(std::lround(size->width * k)),
                         static_cast<std::uint32_t>(std::lround(size->height * k))};
  }
  // The layout's scale: that of the monitor nearest the window's centre.
  base::Result<double> scale(std::string_view label) override {
    auto at = frame(label);
    if (!at) return std::unexpected(at.error());
    auto listed = app_.monitors();
    if (!listed) return std::unexpected(listed.error());
    std::vector<fsearch::SearchMonitor> monitors;
    for (const auto& m : *listed) {
      monitors.push_back({m.name, {m.work_area.x, m.work_area.y, m.work_area.width, m.work_area.height},
                          m.scale_factor});
    }
    // Dividing by 2.0 makes the sum a double, which keeps half pixels and negative positions
    // right. A window at x = -500 with width 600 has its centre at -200; adding the signed and
    // unsigned integers directly would wrap.
    const auto nearest = fsearch::nearest_search_monitor(monitors, at->x + at->width / 2.0, at->y + at->height / 2.0);
    // No nearest monitor, as with an empty list, is an error; no default scale is made up here,
    // unlike in gtk_scale.
    if (!nearest) return base::fail("no monitor");
    return monitors[*nearest].scale;
  }
  base::Status set_outline(std::string_view label, const std::vector<fsearch::Rect>& rects) override {
    const auto handle = native_handle(label);
    if (!handle) return base::fail("no native window");
    std::vector<base::PhysicalRect> out;
    out.reserve(rects.size());
    for (const auto& r : rects) out.push_back({r.x, r.y, r.width, r.height});
    // The shape call reports only success or failure, so the error text is supplied here.
    if (!os::capture::set_bounding_shape(app_.env().variable("DISPLAY"), *handle, out)) {
      return base::fail("the outline was not set");
    }
    return base::ok();
  }
  std::optional<fsearch::Rect> outline_extents(std::string_view label) override {
    const auto handle = native_handle(label);
    if (!handle) return std::nullopt;
    auto box = os::capture::bounding_shape_extents(app_.env().variable("DISPLAY"), *handle);
    if (!box) return std::nullopt;
    return fsearch::Rect{box->x, box->y, box->width, box->height};
  }
  // With create false, an empty optional is passed rather than false, so the shadow code can tell
  // "not stated" from a stated value.
  base::Status attach_shadow(std::string_view label, std::uint32_t radius, bool create) override {
    auto window = app_.get_window(label);
    if (!window) return base::fail("no window");
    auto native = window->native_window();
    if (!native || !*native) return base::fail("no native window");
    // The owner is built for this one call from the native window, which is why that window must
    // exist first.
    auto owner = app::window_chrome::shadow_owner(*native);
    return platform::window_shadow::attach_window_shadow(*owner, radius,
                                                         create ? std::optional<bool>(true) : std::nullopt);
  }
  base::Status begin_move_drag(std::string_view label) override {
    auto window = app_.get_window(label);
    if (!window) return base::fail("no window");
    return window->start_dragging();
  }
  void show_main() override { app::lifecycle::show_main_window(app_); }

 private:
  static double gtk_scale(shell::Window& window) {
    auto k = window.scale_factor();
    // A failed, zero or negative scale counts as 1.0, so the divisions in move_resize and move_to
    // never divide by zero.
    return k && *k > 0 ? *k : 1.0;
  }

  // A plain reference: the application must outlive this host.
  shell::AppHandle& app_;
};

}  // namespace

// The caller chooses label, address, size and data folder; the rest is fixed here, so windows
// created through the host behave alike.
shell::WindowOptions search_window_options(const fsearch::SearchWindowOptions& options) {
  shell::WindowOptions out;
  out.label = options.label;
  out.url = options.url;
  out.title = std::string(fsearch::kSearchWindowTitle);
  out.inner_size = {options.width, options.height};
  // Created hidden; show_and_focus or show_without_focus brings the window up later, once it can
  // be placed.
  out.visible = false;
  out.focus = false;  // neither the window nor its page takes the focus when mapped
  // GTK holds a window it may not resize at least at its webview's request
  // (200 × 200), larger than the bar; equal size limits keep the user from
  // resizing instead, and the program's own moves change them with the size.
  out.resizable = true;
  out.min_inner_size = out.inner_size;
  out.max_inner_size = out.inner_size;
  out.maximizable = false;
  out.decorations = false;
  out.transparent = true;
  out.shadow = false;  // the soft shadow is our own, attached when placed
  out.always_on_top = true;
  out.skip_taskbar = true;
  out.skip_pager = true;
  out.devtools = false;
  // An absolute folder: the three share it beside the search settings.
  out.data_folder = options.data_folder.string();
  return out;
}

std::unique_ptr<fsearch::SearchWindowHost> make_search_window_host(shell::AppHandle& app) {
  return std::make_unique<ShellSearchWindowHost>(app);
}

}  // namespace app::ipc::bodies
