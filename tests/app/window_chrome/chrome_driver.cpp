// Runs the GTK backend with a frameless "main" and a decorated "other"
// window and carries out the commands read from standard input, one a line,
// answering each with "RESULT <command> <outcome>". Starts with "READY <main>
// <other>" (the X11 window ids), ends with DONE. Usage: window-chrome-driver
#include <glib.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/window_chrome/window_chrome.h"
#include "platform/window_shadow/window_shadow.h"
#include "platform/window_visibility/hidden_windows.h"
#include "platform/window_visibility/window_visibility.h"
#include "shell/gtk/gtk_app.h"
#include "shell/main_thread.h"
#include "shell/native_window.h"
#include "shell/window.h"
#include "support/driver_line.h"

namespace {

namespace line = test_support::driver_line;

// A failed status becomes "error " followed by its text, so the test can compare a whole answer,
// for example "error window:main-only".
std::string outcome(const base::Status& status) { return status ? "ok" : "error " + status.error(); }

shell::WindowOptions window(const std::string& label, const std::string& title, shell::LogicalPosition at,
                            bool decorations) {
  shell::WindowOptions options;
  options.label = label;
  options.title = title;
  options.inner_size = {400, 300};
  options.position = at;
  options.decorations = decorations;
  return options;
}

// Window operations on the main thread, waits off it.
std::string run(shell::AppHandle& app, const std::string& line) {
  // Reads the line word by word. The command comes first, and whatever follows stays in the stream
  // for the branch that needs it: "move 500 350" leaves 500 and 350 for the move branch.
  std::istringstream words(line);
  std::string command;
  // Commands that name no window act on main. Only the four below read a second word as a label,
  // and a bare "hide" also means main, because a failed read leaves the string untouched.
  std::string label = "main";
  words >> command;
  if (command == "hide" || command == "destroy" || command == "hide-main-window" || command == "hide-destroyed") {
    words >> label;
  }
  // The lookup comes before the command is recognised, so even "restore" or an unknown command
  // answers "error no window main" when main cannot be found.
  auto target = app.get_window(label);
  if (!target) return "error no window " + label;
  // Two results are folded into one answer: the outer one says whether the work ran on the main
  // thread at all, the inner one is the status of the work itself.
  auto on_main = [&](auto work) -> std::string {
    auto done = shell::run_on_main_thread(app, work);
    return done ? outcome(*done) : "error " + done.error();
  };
  if (command == "attach") {
    // Starts at 0, which is also what an unreadable number leaves.
    std::uint32_t radius = 0;
    std::string enabled;
    words >> radius >> enabled;
    // Three outcomes: "true" and "false" set the choice, any other word or none leaves it empty,
    // which hands attach no choice at all.
    std::optional<bool> choice;
    if (enabled == "true") choice = true;
    if (enabled == "false") choice = false;
    return on_main([&] {
      auto native = target->native_window();
      if (!native) return base::Status(base::fail(native.error()));
      return platform::window_shadow::attach_window_shadow(*app::window_chrome::shadow_owner(*native), radius, choice);
    });
  }
  if (command == "maximize") return outcome(target->maximize());
  if (command == "unmaximize") return outcome(target->unmaximize());
  if (command == "iconify") return outcome(target->minimize());
  if (command == "deiconify") return outcome(target->unminimize());
  if (command == "fullscreen") return outcome(target->set_fullscreen(true));
  if (command == "unfullscreen") return outcome(target->set_fullscreen(false));
  if (command == "move") {
    double x = 0;
    double y = 0;
    words >> x >> y;
    return outcome(target->set_position({x, y}));
  }
  namespace visibility = platform::window_visibility;
  if (command == "hide") return outcome(visibility::hide_window_and_wait(*app::window_chrome::visibility_window(target)));
  // The command's body, called as from the window itself.
  if (command == "hide-main-window") {
    return outcome(visibility::hide_main_window(*app::window_chrome::visibility_window(target)));
  }
  if (command == "hide-destroyed") {
    // The handle outlives the window it named.
    if (auto destroyed = target->destroy(); !destroyed) return outcome(destroyed);
    // The wrapper is made from the handle after the destroy, so both hides below meet a window
    // that no longer exists.
    auto seen = app::window_chrome::visibility_window(target);
    // Both variants run whatever the first returns, and their texts are joined with "; " so that
    // one answer shows how each reports the same failure.
    const std::string plain = outcome(visibility::hide_window_and_wait(*seen));
    const std::string screenshot = outcome(visibility::hide_screenshot_window_and_wait(*seen));
    return plain + "; " + screenshot;
  }
  if (command == "destroy") return outcome(target->destroy());
  if (command == "restore") {
    // As an abandoned capture leaves it: main as it was, other minimised.
    platform::window_visibility::HiddenWindowList hidden(app::window_chrome::window_lookup(app.shared_handle()),
                                                         [] { return false; });
    // The flag tells whether the window comes back minimised.
    hidden.push({"main", false});
    hidden.push({"other", true});
    // Leaving this block destroys the list with both entries still in it. That destruction is what
    // shows the windows again, so calling take() here would turn the command into a no-op.
    return "ok";
  }
  return "error unknown command " + command;
}

}  // namespace

int main() {
  auto app = shell::gtk::GtkApp::create(shell::AppInfo{"com.plovarix.chrometest", "chrome-test", "1.0.0"});
  auto& spec = app->spec();
  spec.info = app->info();
  spec.windows.push_back(window("main", "Chrome Test Main", {300, 200}, false));
  spec.windows.push_back(window("other", "Chrome Test Other", {1000, 200}, true));
  spec.serve_asset = [](std::string_view) -> base::Result<shell::AssetAnswer> {
    const std::string page = "<!doctype html><html><body style=\"background:#2f7de1\"></body></html>";
    // The path is ignored: every request gets this one plain page.
    return shell::AssetAnswer{"text/html", {page.begin(), page.end()}, std::nullopt};
  };
  spec.navigation_guard = [](std::string_view url) { return shell::is_app_origin_url(url, "plovarix"); };
  spec.setup = [](shell::AppHandle& a) -> base::Status {
    // A window without a native handle is reported as "0", an id the GUI test refuses for main
    // during its set-up.
    auto handle = [&a](const char* label) {
      auto native = a.get_window(label)->native_window();
      return native ? std::to_string((*native)->handle()) : std::string("0");
    };
    // READY goes out before the reader thread starts, so no RESULT can come ahead of it.
    line::ready(handle("main") + " " + handle("other"));
    // Commands are read on a thread of their own because getline and the awaited hides block,
    // while the main loop must keep turning to carry the work out. The thread is detached and so
    // holds the shared handle by value.
    std::thread([owner = a.shared_handle()] {
      std::string command;
      while (std::getline(std::cin, command)) {
        if (command.empty()) continue;
        // The answer carries only the first word: "hide main" is answered under "hide". Without a
        // space, find gives npos and substr takes the whole line.
        line::result(command.substr(0, command.find(' ')), run(*owner, command));
      }
      // The end of standard input is the normal way to stop: closing the pipe makes the app leave
      // its loop with code 0, and main then reports "ok".
      owner->request_exit(0);
    }).detach();
    return base::ok();
  };
  // Nothing may hang a test run.
  g_timeout_add_seconds(
      60,
      [](gpointer) -> gboolean {
        line::done("timeout");
        // Ends the process at once, without destructors or exit handlers, so the blocked reader
        // thread or a stuck window cannot delay it.
        std::_Exit(3);
      },
      nullptr);
  const int code = app->run({"window-chrome-driver"});
  line::done(code == 0 ? "ok" : "exit " + std::to_string(code));
  return code;
}
