// Windows that stand above the desktop on Wayland (the capture and the colour
// picker over a whole output, pinned pictures and toasts floating above the
// other windows): layer-shell surfaces where the compositor offers them, else
// full-screen or ordinary windows. Also the decoration choice every window
// announces there.
#include <cmath>

#include "shell/gtk/internal.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>

namespace shell::gtk {
namespace {

// Finds the monitor that contains the position. Right and bottom edges are exclusive: with two
// monitors 1920 wide side by side, x = 1920 belongs to the second only. A position outside them
// all, or none, falls back to the primary monitor, then to the first, and to null if there are no
// monitors.
GdkMonitor* monitor_at(GdkDisplay* display, const std::optional<LogicalPosition>& position) {
  if (position) {
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(monitor, &r);
      if (position->x >= r.x && position->x < r.x + r.width && position->y >= r.y && position->y < r.y + r.height) {
        return monitor;
      }
    }
  }
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary) return primary;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

void place_float(GtkWindow* window, GdkMonitor* monitor, LogicalPosition position) {
  GdkRectangle r{};
  if (monitor) gdk_monitor_get_geometry(monitor, &r);
  // Layer-shell places a surface by its distance from the output's edges, not by desktop
  // coordinates. On a monitor starting at x = 1920, a position of 2000.4 rounds to 2000 and gives
  // a left margin of 80.
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, static_cast<int>(std::lround(position.x)) - r.x);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, static_cast<int>(std::lround(position.y)) - r.y);
}

}  // namespace

bool is_wayland_display(GdkDisplay* display) { return display && GDK_IS_WAYLAND_DISPLAY(display); }

// Must run before the window is realized, since the kind of a Wayland surface is fixed by then.
// False means that the window was left an ordinary one, and cover_output_without_layers() can then
// handle the covering case.
bool init_overlay_surface(GtkWindow* window, const WindowOptions& options) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (options.overlay == WindowOptions::Overlay::None || !is_wayland_display(display) || !gtk_layer_is_supported()) {
    return false;
  }
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, ("plovarix-" + options.label).c_str());
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  GdkMonitor* monitor = monitor_at(display, options.position);
  // With no monitor set, the compositor chooses the output.
  if (monitor) gtk_layer_set_monitor(window, monitor);
  if (options.overlay == WindowOptions::Overlay::Cover) {
    // Anchoring opposite edges stretches the surface between them, so all four make it fill the
    // output.
    for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP,
                      GTK_LAYER_SHELL_EDGE_BOTTOM}) {
      gtk_layer_set_anchor(window, edge, TRUE);
    }
    // With -1 the surface ignores the space that panels reserve and extends beneath or over them.
    // With 0 it would be fitted into what they leave free.
    gtk_layer_set_exclusive_zone(window, -1);
    gtk_layer_set_keyboard_mode(window, options.focusable ? GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE
                                                          : GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    return true;
  }
  // Only two edges are anchored, so the window keeps its own size and the left and top margins
  // decide its place.
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  place_float(window, monitor, options.position.value_or(LogicalPosition{0, 0}));
  gtk_layer_set_keyboard_mode(window, options.focusable && options.focus ? GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND
                                                                          : GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  return true;
}

bool is_overlay_surface(GtkWindow* window) { return window && gtk_layer_is_layer_window(window); }

bool move_overlay_surface(GtkWindow* window, LogicalPosition position) {
  if (!is_overlay_surface(window)) return false;
  // A surface anchored to every edge covers its output wherever it is asked to be.
  if (gtk_layer_get_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT)) return true;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = monitor_at(display, position);
  // The output changes before the margins do, because place_float() measures them from this
  // monitor's corner.
  gtk_layer_set_monitor(window, monitor);
  place_float(window, monitor, position);
  return true;
}

// Reverses place_float(): a left margin of 80 on a monitor at x = 1920 gives 2000 again. Nullopt
// means that this is no layer surface.
std::optional<LogicalPosition> overlay_surface_position(GtkWindow* window) {
  if (!is_overlay_surface(window)) return std::nullopt;
  GdkMonitor* monitor = gtk_layer_get_monitor(window);
  GdkRectangle r{};
  if (monitor) gdk_monitor_get_geometry(monitor, &r);
  // Only the covering kind is anchored on the right, which is how it is told from a floating one.
  // It sits at its output's corner, whatever its margins.
  if (gtk_layer_get_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT)) return LogicalPosition{double(r.x), double(r.y)};
  return LogicalPosition{double(r.x + gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_LEFT)),
                         double(r.y + gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_TOP))};
}

void cover_output_without_layers(GtkWindow* window, const WindowOptions& options) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (options.overlay != WindowOptions::Overlay::Cover || !is_wayland_display(display) ||
      is_overlay_surface(window)) {
    return;
  }
  GdkMonitor* monitor = monitor_at(display, options.position);
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    // GTK takes a monitor's index and not the object, so the index is searched for by comparing
    // pointers.
    if (gdk_display_get_monitor(display, i) == monitor) {
      gtk_window_fullscreen_on_monitor(window, gtk_widget_get_screen(GTK_WIDGET(window)), i);
      return;
    }
  }
  // Reached when no monitor was found. The compositor then picks the output.
  gtk_window_fullscreen(window);
}

void decline_server_decorations(GtkWidget* widget) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // The window must be realized first, as there is no GdkWindow before that. Layer surfaces are
  // left out, since they get no decorations.
  if (!gdk || !GDK_IS_WAYLAND_WINDOW(gdk) || is_overlay_surface(GTK_WINDOW(widget))) return;
  // Our pages draw their own title bars (or none): the compositor is told so
  // where it asks (KDE's and wlroots' server-decoration protocol).
  gdk_wayland_window_announce_csd(gdk);
}

}  // namespace shell::gtk
