// A GTK drop target for the drag-out suite: one window at the given place
// that takes copies offered under its first matching target; READY once
// shown, "RESULT over" when a drag first reaches it (its status already sent
// to the source), then "RESULT received <target> <hex of the bytes>" for each
// drop.
// Usage: clipboard-drop-target <x> <y>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "support/driver_line.h"

namespace {

namespace line = test_support::driver_line;

std::string hex(const guchar* bytes, gint length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (gint i = 0; i < length; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

void on_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint, gpointer) {
  gchar* target = gdk_atom_name(gtk_selection_data_get_target(selection));
  const gint length = gtk_selection_data_get_length(selection);
  line::result("received", std::string(target) + " " + hex(gtk_selection_data_get_data(selection), length < 0 ? 0 : length));
  g_free(target);
}

bool drag_over = false;

gboolean on_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer) {
  if (!drag_over) {
    drag_over = true;
    // The default handler has queued the status: the source must have it
    // before the test lets go.
    gdk_display_flush(gdk_display_get_default());
    line::result("over");
  }
  return FALSE;
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer) { drag_over = false; }

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  line::ready();
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drop target");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                                    {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 1},
                                    {const_cast<gchar*>("UTF8_STRING"), 0, 2}};
  gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, targets, G_N_ELEMENTS(targets), GDK_ACTION_COPY);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_received), nullptr);
  g_signal_connect(window, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(window, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_timeout_add_seconds(
      60,
      [](gpointer) -> gboolean {
        line::done("timeout");
        std::exit(3);
      },
      nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  line::done();
  return 0;
}
