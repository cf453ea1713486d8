// Drops of files from other programs. WebKit would hand the page File
// objects without paths, so a drag that offers text/uri-list and does not
// start in this process is taken from the webview: its list is read as soon
// as it enters, and the page hears enter, over, drop and leave with paths.
// Drags inside the page or between our own windows stay with WebKit.
#include <memory>

#include "shell/file_drop.h"
#include "shell/gtk/internal.h"

namespace shell::gtk {
namespace {

struct FileDrop {
  std::weak_ptr<GtkApp> app;
  std::string label;
  // The drag being followed; compared only, never dereferenced after it ends.
  GdkDragContext* context = nullptr;
  bool requested = false;
  bool entered = false;
  bool dropping = false;
  guint drop_time = 0;
  guint leave_source = 0;
  std::vector<std::string> paths;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool is_outside_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  }
  return false;
}

void emit(FileDrop& drop, DropPhase phase) {
  if (auto app = drop.app.lock())
    base::ignore_result(app->emit_to(drop.label, kWindowDragDropEvent, drag_drop_payload(phase, drop.paths)),
                        "a notice only; a closed window needs none");
}

void cancel_leave(FileDrop& drop) {
  if (drop.leave_source != 0) g_source_remove(drop.leave_source);
  drop.leave_source = 0;
}

void reset(FileDrop& drop) {
  cancel_leave(drop);
  drop.context = nullptr;
  drop.requested = drop.entered = drop.dropping = false;
  drop.paths.clear();
}

// Local files only: a file URI naming another host is not a path here.
std::vector<std::string> local_paths(GtkSelectionData* selection) {
  std::vector<std::string> out;
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (!uris) return out;
  for (gchar** uri = uris; *uri; ++uri) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*uri, &host, nullptr);
    if (path && (!host || g_strcmp0(host, "localhost") == 0)) out.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  g_strfreev(uris);
  return out;
}

void finish_drop(FileDrop& drop) {
  emit(drop, DropPhase::Drop);
  gtk_drag_finish(drop.context, TRUE, FALSE, drop.drop_time);
  reset(drop);
}

// Takes up `context` when it is a file drag from outside: a new drag starts
// afresh, and a leave waiting to be reported is called off.
bool follow(FileDrop& drop, GdkDragContext* context) {
  if (!is_outside_file_drag(context)) return false;
  if (drop.context != context) {
    reset(drop);
    drop.context = context;
  }
  cancel_leave(drop);
  return true;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto& drop = *static_cast<FileDrop*>(data);
  if (!follow(drop, context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (!drop.requested) {
    drop.requested = true;
    gtk_drag_get_data(widget, context, uri_list(), time);
  } else if (drop.entered) {
    emit(drop, DropPhase::Over);
  }
  return TRUE;
}

gboolean on_leave_later(gpointer data) {
  auto& drop = *static_cast<FileDrop*>(data);
  drop.leave_source = 0;
  if (drop.entered) emit(drop, DropPhase::Leave);
  reset(drop);
  return G_SOURCE_REMOVE;
}

// GTK reports a leave just before every drop, so the page hears it only when
// no drop follows.
void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto& drop = *static_cast<FileDrop*>(data);
  if (context != drop.context) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (!drop.dropping && drop.leave_source == 0) drop.leave_source = g_idle_add(on_leave_later, &drop);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto& drop = *static_cast<FileDrop*>(data);
  if (!follow(drop, context)) return FALSE;
  drop.dropping = true;
  drop.drop_time = time;
  if (drop.entered) {
    finish_drop(drop);
  } else if (!drop.requested) {
    drop.requested = true;
    gtk_drag_get_data(widget, context, uri_list(), time);
  }
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint,
             gpointer data) {
  auto& drop = *static_cast<FileDrop*>(data);
  if (context != drop.context || gtk_selection_data_get_target(selection) != uri_list()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  drop.paths = local_paths(selection);
  if (!drop.entered) {
    drop.entered = true;
    emit(drop, DropPhase::Enter);
  }
  if (drop.dropping) finish_drop(drop);
}

void free_drop(gpointer data) {
  auto* drop = static_cast<FileDrop*>(data);
  cancel_leave(*drop);
  delete drop;
}

}  // namespace

void connect_file_drops(GtkApp& app, WebKitWebView* view, const std::string& label) {
  auto* drop = new FileDrop{app.weak_from_this(), label};
  g_object_set_data_full(G_OBJECT(view), "plovarix-file-drop", drop, free_drop);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), drop);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), drop);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), drop);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), drop);
}

}  // namespace shell::gtk
