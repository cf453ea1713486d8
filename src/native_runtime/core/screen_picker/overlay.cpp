/*
 * Opens and closes the picker's overlay while keeping the main window out of the way. Opening
 * minimises the main window before the screen is measured, reuses the overlay if there is one or
 * builds it, then places, shows and focuses it. A failure in any of those later steps shows the
 * main window again.
 */
#include "native_runtime/core/screen_picker/overlay.h"

namespace native_runtime::core::screen_picker {
namespace {

// Stops at the first failing step, so an overlay that could not be positioned or sized is not
// shown by this call.
base::Status place_and_show(OverlayWindow& overlay, const ScreenBounds& bounds) {
  if (auto r = overlay.set_physical_position(bounds.x, bounds.y); !r) return r;
  if (auto r = overlay.set_physical_size(bounds.width, bounds.height); !r) return r;
  if (auto r = overlay.show(); !r) return r;
  return overlay.set_focus();
}

}  // namespace

base::Result<ScreenBounds> open_screen_picker_overlay(PickerHost& host) {
  host.minimize_main_window();
  auto bounds = host.measure_screen();
  if (!bounds) {
    host.show_main_window();
    return bounds;
  }
  const auto failed = [&host](std::string text) -> base::Result<ScreenBounds> {
    host.show_main_window();
    return base::fail(std::move(text));
  };
  if (auto overlay = host.find_overlay()) {
    if (auto shown = place_and_show(*overlay, *bounds); !shown) return failed(shown.error());
    host.announce_reopened(*bounds);
    return bounds;
  }
  auto built = host.build_overlay(*bounds);
  if (!built) return failed(built.error());
  // A built overlay is kept even when placing it fails; the next opening reuses it.
  if (auto shown = place_and_show(**built, *bounds); !shown) return failed(shown.error());
  return bounds;
}

base::Status close_screen_color_picker(PickerHost& host) {
  if (auto overlay = host.find_overlay()) {
    if (auto hidden = overlay->hide(); !hidden) return hidden;
  }
  host.show_main_window();
  return base::ok();
}

}  // namespace native_runtime::core::screen_picker
