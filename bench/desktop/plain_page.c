/* The peer of the desktop benchmark: one plain WebKitGTK page in a GTK
   window, nothing else. The window takes the inner size it is given (the
   benchmark passes the size of our main window), and its title becomes
   "plain page ready" once the page has loaded, which the benchmark waits
   for. */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Plain page</title></head>"
    "<body><h1>A plain page</h1><p>One heading and one paragraph, nothing else.</p></body></html>";

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  (void)view;
  if (event == WEBKIT_LOAD_FINISHED) gtk_window_set_title(GTK_WINDOW(window), "plain page ready");
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const int width = argc > 1 ? atoi(argv[1]) : 1100;
  const int height = argc > 2 ? atoi(argv[2]) : 700;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "plain page");
  gtk_window_set_default_size(GTK_WINDOW(window), width > 0 ? width : 1100, height > 0 ? height : 700);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
