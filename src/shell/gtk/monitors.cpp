// The display's monitor list. GDK names a monitor after its output and leaves
// out RandR monitors without one, so the list comes from RandR's own monitors;
// the work area is GDK's for the monitor it knows at the same place, and the
// scale is the desktop's Xft.dpi over 96, else GDK's window scale.
#include <algorithm>
#include <cstdlib>

#include "shell/gtk/internal.h"

#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace shell::gtk {
namespace {

// Zero when the resource is absent or not a positive number.
double xft_dpi(Display* display) {
  const char* text = XGetDefault(display, "Xft", "dpi");
  if (!text) return 0;
  char* end = nullptr;
  const double dpi = std::strtod(text, &end);
  return end != text && dpi > 0 ? dpi : 0;
}

std::vector<Monitor> gdk_monitors(GdkDisplay* display) {
  std::vector<Monitor> out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(monitor_record(monitor));
  }
  return out;
}

// Empty when the server has no RandR 1.5 monitors.
std::vector<Monitor> randr_monitors(Display* display, const std::vector<Monitor>& known) {
  std::vector<Monitor> out;
  int major = 0;
  int minor = 0;
  if (!XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 5)) return out;
  int count = 0;
  XRRMonitorInfo* listed = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (!listed) return out;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = listed[i];
    Monitor record;
    if (char* name = m.name != None ? XGetAtomName(display, m.name) : nullptr) {
      record.name = name;
      XFree(name);
    }
    record.bounds = {m.x, m.y, static_cast<std::uint32_t>(std::max(m.width, 0)),
                     static_cast<std::uint32_t>(std::max(m.height, 0))};
    record.work_area = record.bounds;
    for (const auto& k : known) {
      if (k.bounds == record.bounds) {
        record.work_area = k.work_area;
        record.scale_factor = k.scale_factor;
        break;
      }
    }
    out.push_back(std::move(record));
  }
  XRRFreeMonitors(listed);
  return out;
}

}  // namespace

base::Result<std::vector<Monitor>> GtkApp::monitors() const {
  const std::weak_ptr<GtkApp> self = std::const_pointer_cast<GtkApp>(shared_from_this());
  return on_main(self, []() -> base::Result<std::vector<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return base::fail("no display");
    // A Wayland compositor names its outputs to GDK itself.
    if (!GDK_IS_X11_DISPLAY(display)) return gdk_monitors(display);
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const std::vector<Monitor> known = gdk_monitors(display);
    std::vector<Monitor> out = randr_monitors(xdisplay, known);
    if (out.empty()) out = known;
    if (const double dpi = xft_dpi(xdisplay); dpi > 0) {
      for (auto& m : out) m.scale_factor = dpi / 96.0;
    }
    return out;
  });
}

}  // namespace shell::gtk
