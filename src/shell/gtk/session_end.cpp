// The ends that do not come from the tray: SIGTERM, SIGINT and SIGHUP, and
// the desktop session logging out. Each starts the same ordered exit as the
// tray's quit (request_exit), so the services stop in their order and
// nothing is lost. The signals are taken on the main loop, never in a
// handler; a second one while the exit runs ends the process at once.
#include <glib-unix.h>
#include <signal.h>

#include <array>
#include <string>

#include "base/log.h"
#include "shell/gtk/internal.h"

namespace shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "shell::gtk::session_end";
constexpr std::array<int, 3> kExitSignals = {SIGTERM, SIGINT, SIGHUP};

struct SignalWatch {
  GtkApp* app;
  int signal_number;
};

gboolean on_exit_signal(gpointer data) {
  auto* watch = static_cast<SignalWatch*>(data);
  auto& impl = watch->app->impl();
  if (impl.exit_signalled) {
    // The default action ends the process as that signal says.
    ::signal(watch->signal_number, SIG_DFL);
    ::raise(watch->signal_number);
    return G_SOURCE_REMOVE;
  }
  impl.exit_signalled = true;
  base::log::info(kLogTarget, "signal " + std::to_string(watch->signal_number) + " received, exiting");
  watch->app->request_exit(0);
  return G_SOURCE_CONTINUE;
}

// Logout waits while the exit runs; the inhibition ends with the process.
void on_query_end(GtkApplication* application, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  auto& impl = app->impl();
  if (impl.logout_inhibit_cookie == 0)
    impl.logout_inhibit_cookie =
        gtk_application_inhibit(application, nullptr, GTK_APPLICATION_INHIBIT_LOGOUT, "Saving before exit");
  base::log::info(kLogTarget, "the session is ending, exiting");
  app->request_exit(0);
}

}  // namespace

void watch_session_end(GtkApp& app) {
  auto& impl = app.impl();
  g_object_set(impl.application, "register-session", TRUE, nullptr);
  impl.query_end_handler = g_signal_connect(impl.application, "query-end", G_CALLBACK(on_query_end), &app);
  for (int number : kExitSignals) {
    auto* watch = new SignalWatch{&app, number};
    impl.signal_sources.push_back(g_unix_signal_add_full(G_PRIORITY_HIGH, number, on_exit_signal, watch,
                                                         [](gpointer data) { delete static_cast<SignalWatch*>(data); }));
  }
}

void unwatch_session_end(GtkApp& app) {
  auto& impl = app.impl();
  for (guint source : impl.signal_sources) g_source_remove(source);
  impl.signal_sources.clear();
  if (impl.query_end_handler != 0) g_signal_handler_disconnect(impl.application, impl.query_end_handler);
  impl.query_end_handler = 0;
}

}  // namespace shell::gtk
