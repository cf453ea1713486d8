// The program's drag-out on the GTK backend: a "screenshot-history" window
// of the real shell, clipboard history's managed state and the real command
// body. Reads commands on standard input and answers on the driver protocol:
//   text <hex>            stores a text entry          -> RESULT id <id>
//   image | files         stores an image / file entry -> RESULT id <id>
//   drag <collection> <id> runs the drag on its own thread -> RESULT drag <json or error>
//   quit                                                -> DONE ok
// READY once the window is shown.
#include <gtk/gtk.h>

#include <iostream>
#include <string>
#include <thread>

#include "app/ipc/bodies/clipboard_history.h"
#include "clipboard_history/capture_storage.h"
#include "clipboard_history/history_service.h"
#include "image_codec/png.h"
#include "payload/json.h"
#include "shell/app_info.h"
#include "shell/gtk/gtk_app.h"
#include "shell/webview.h"
#include "shell/window.h"
#include "support/driver_line.h"
#include "support/eventually.h"

namespace {

namespace ch = clipboard_history;
using payload::Json;
namespace line = test_support::driver_line;

// Reads two hex digits per byte, so "610a" becomes "a" and a line feed. An odd last digit is
// dropped, and a pair that doesn't begin with a hex digit makes stoi throw.
std::string unhex(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

ch::Content image_content() {
  auto image = image_codec::make_image(8, 6, image_codec::ColorType::Rgba, 8);
  return ch::Image{*image_codec::encode_png(image, image_codec::PngCompression::Fast), 8, 6};
}

// Writes one RESULT id line on each path, with failures as "error ..." under the same key, so the
// test's wait for "id" ends either way. The fixed capture time doesn't age the entry out, because
// an insert measures age from its own capture time.
void store(ch::ClipboardHistoryState& state, const ch::Content& content) {
  auto service = ch::ensure_clipboard_service(state);
  if (!service) return line::result("id", "error " + service.error());
  // The store is shared with the running service, so its mutex is held across the insert.
  std::lock_guard lock((*service)->store_mutex());
  ch::Settings settings;
  auto id = ch::insert_clipboard_record((*service)->store(), content, ch::Provenance{}, 1'700'000'000'000, 0, settings);
  line::result("id", id ? std::to_string(*id) : "error " + id.error());
}

// Runs on its own thread beside the GTK loop and starts before app->run, so the window may not
// exist yet and has to be polled for.
void control(std::shared_ptr<shell::gtk::GtkApp> app) {
  std::shared_ptr<shell::Window> window;
  const bool shown = test_support::eventually(
      [&] {
        window = app->get_window("screenshot-history");
        // A window not yet created counts as not visible, which keeps the poll going.
        auto visible = window ? window->is_visible() : base::Result<bool>(false);
        return visible && *visible;
      },
      std::chrono::seconds(60));
  if (!shown) {
    line::done("the window never showed");
    return app->request_exit(3);
  }
  auto* state = app::ipc::bodies::clipboard_history_state_of(*app);
  line::ready();
  std::string command;
  while (std::cin >> command) {
    if (command == "text") {
      std::string hex;
      // The extraction skips white space, so the hex must not be empty: the next command word
      // would be read in its place.
      std::cin >> hex;
      store(*state, ch::Text{unhex(hex), false});
    } else if (command == "image") {
      store(*state, image_content());
    } else if (command == "files") {
      store(*state, ch::Files{{"/tmp"}});
    } else if (command == "drag") {
      std::string collection;
      std::int64_t id = 0;
      std::cin >> collection >> id;
      const Json request{{"action", "drag"}, {"collection", collection}, {"id", id}};
      // A drag blocks until it ends. On its own thread it leaves this loop free to read a second
      // "drag" while the first still runs. The captures are copies because the detached thread
      // outlives this pass of the loop.
      std::thread([app, window, request] {
        app::ipc::CallingWindow caller{window, app->get_webview("screenshot-history")};
        auto answer = app::ipc::bodies::invoke_clipboard_history(*app, caller, request);
        // Errors go out as bare text, so a test can compare them with codes such as
        // clipboard:drag-busy.
        line::result("drag", answer ? answer->dump() : answer.error());
      }).detach();
    } else if (command == "quit") {
      break;
    }
  }
  line::done();
  app->request_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  auto app = shell::gtk::GtkApp::create(shell::AppInfo{"com.plovarix.desktop", "drag-test", "1.0.0"});
  // Must come before the control thread starts, since that thread fetches this state.
  app->states().manage(app::ipc::bodies::make_clipboard_history_state(app->env()), "ClipboardHistoryState");
  auto& spec = app->spec();
  spec.info = app->info();
  shell::WindowOptions history;
  history.label = "screenshot-history";
  history.title = "drag source";
  // At 0,0 the window covers 0 to 300 both ways, which leaves the pointer's starting point at
  // 350,350 uncovered.
  history.inner_size = {300, 300};
  history.position = shell::LogicalPosition{0, 0};
  history.decorations = false;
  spec.windows.push_back(history);
  spec.serve_asset = [](std::string_view) -> base::Result<shell::AssetAnswer> {
    shell::AssetAnswer answer;
    answer.mime_type = "text/html";
    const std::string page = "<!doctype html><html><body style=\"background:#3a3\"></body></html>";
    answer.body.assign(page.begin(), page.end());
    return answer;
  };
  spec.invoke_handler = [](shell::InvokeRequest request) {
    request.resolver.release_unanswered();
    return false;
  };
  // Ends a hung run from the main loop, with exit code 3 as for a window that never showed.
  g_timeout_add_seconds(
      90,
      [](gpointer) -> gboolean {
        line::done("timeout");
        std::exit(3);
      },
      nullptr);
  std::thread(control, app).detach();
  std::vector<std::string> arguments(argv, argv + argc);
  return app->run(arguments);
}
