// Drags out of a shell window: GTK's drag source on the window itself,
// offering one block of bytes under the given targets with the copy action
// only, and the pointer's button state as the X server reports it.
#include <memory>

#include "shell/gtk/internal.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
// Xlib's macros would rewrite our names.
#undef Status
#undef None

namespace shell::gtk {
namespace {

// One running drag; freed when GTK reports its end.
struct DragOutRun {
  DragOutOffer offer;
  DragOutDone done;
  gulong data_get = 0;
  gulong end = 0;
};

bool button1_down(GtkWidget* widget) {
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget))) {
    // Wayland: the pointer's buttons as the compositor last told them.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkModifierType mask = GdkModifierType(0);
    if (!pointer || !window) return false;
    gdk_window_get_device_position(window, pointer, nullptr, nullptr, &mask);
    return (mask & GDK_BUTTON1_MASK) != 0;
  }
  Display* display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(widget));
  ::Window root = 0;
  ::Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask)) return false;
  return (mask & Button1Mask) != 0;
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  const auto* run = static_cast<const DragOutRun*>(data);
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(run->offer.bytes.data()),
                         static_cast<gint>(run->offer.bytes.size()));
}

void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer data) {
  std::unique_ptr<DragOutRun> run(static_cast<DragOutRun*>(data));
  g_signal_handler_disconnect(widget, run->data_get);
  g_signal_handler_disconnect(widget, run->end);
  const bool copied =
      gdk_drag_drop_succeeded(context) && gdk_drag_context_get_selected_action(context) == GDK_ACTION_COPY;
  run->done(copied);
}

}  // namespace

base::Result<bool> GtkShellWindow::primary_button_down() const {
  return on_main(app_, [this]() -> base::Result<bool> {
    if (!window_) return gone();
    return button1_down(GTK_WIDGET(window_));
  });
}

base::Status GtkShellWindow::begin_drag_out(DragOutOffer offer, DragOutDone done) {
  return on_main(app_, [this, &offer, &done]() -> base::Status {
    if (!window_) return gone();
    GtkWidget* widget = GTK_WIDGET(window_);
    // The button went up, or the window went away, before the loop could start.
    if (!button1_down(widget) || !gtk_widget_get_visible(widget)) {
      done(false);
      return base::ok();
    }
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    for (std::size_t i = 0; i < offer.targets.size(); ++i)
      gtk_target_list_add(targets, gdk_atom_intern(offer.targets[i].c_str(), FALSE), 0, static_cast<guint>(i));
    auto run = std::make_unique<DragOutRun>();
    run->offer = std::move(offer);
    run->done = std::move(done);
    run->data_get = g_signal_connect(widget, "drag-data-get", G_CALLBACK(on_drag_data_get), run.get());
    run->end = g_signal_connect(widget, "drag-end", G_CALLBACK(on_drag_end), run.get());
    GdkDragContext* context =
        gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
    gtk_target_list_unref(targets);
    if (!context) {
      g_signal_handler_disconnect(widget, run->data_get);
      g_signal_handler_disconnect(widget, run->end);
      return base::fail("the drag could not start");
    }
    (void)run.release();  // on_drag_end frees it
    return base::ok();
  });
}

}  // namespace shell::gtk
