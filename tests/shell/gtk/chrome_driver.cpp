// The GTK backend's own texts in the interface language: a file chooser and a
// message box opened after the language was set, and the menus that real
// right clicks open in a page with a text field. Answers on the driver
// protocol: "RESULT filechooser <labels>", "RESULT message <labels>", READY
// (then waits for clicks) and "RESULT menu <labels>" for every menu that
// shows, labels joined by "|".
// Usage: shell-chrome-driver <zh|en>
#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "shell/dialogs.h"
#include "shell/gtk/gtk_app.h"
#include "support/driver_line.h"

namespace {

namespace line = test_support::driver_line;

// Serves one page, opens the toolkit's dialogs one after another and prints the labels found on
// their buttons, then keeps printing those of popup menus. The page script's "ready" call starts
// the chain: the handler sets the language before it opens the first dialog, the chooser's report
// opens the message box, and that box's report starts the menu poll and prints the ready line. The
// steps run from timeouts on the GTK main loop, so each returns quickly and leaves its successor
// to a later tick. The process then runs until it is killed or its time limit ends it.
constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Chrome Test</title>"
    "<script src=\"/page.js\"></script></head><body style=\"margin:0;background:#2f7de1\">"
    "<p style=\"position:absolute;left:20px;top:20px;width:200px;height:40px;margin:0\">plain text</p>"
    "<input id=\"field\" value=\"some text\" "
    "style=\"position:absolute;left:20px;top:120px;width:200px;height:40px\"></body></html>";
constexpr char kPageScript[] = "window.__PLOVARIX_IPC__.invoke('ready', {});";

// Walks the widget tree depth first and appends to `out`, so labels keep the order of the
// containers' children. A menu item ends its branch, while a button is a container too and is
// searched further.
void collect_labels(GtkWidget* widget, std::vector<std::string>& out) {
  if (GTK_IS_BUTTON(widget) && gtk_widget_get_visible(widget)) {
    // The label is null for a button that holds only its own child widget, such as an icon. The
    // text keeps its mnemonic underscore, as in "_Cancel".
    if (const char* label = gtk_button_get_label(GTK_BUTTON(widget))) out.emplace_back(label);
  }
  if (GTK_IS_MENU_ITEM(widget) && !GTK_IS_SEPARATOR_MENU_ITEM(widget) && gtk_widget_get_visible(widget)) {
    if (const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget))) out.emplace_back(label);
    return;
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) collect_labels(GTK_WIDGET(c->data), out);
    // The list is a fresh copy that the caller must free; the widgets in it still belong to the
    // container.
    g_list_free(children);
  }
}

// {"Cut", "Copy"} gives "Cut|Copy"; no labels give an empty string.
std::string joined(const std::vector<std::string>& labels) {
  std::string out;
  for (const auto& l : labels) out += (out.empty() ? "" : "|") + l;
  return out;
}

// The first shown top level that `match` accepts.
GtkWidget* shown_top_level(const std::function<bool(GtkWidget*)>& match) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = all; w && !found; w = w->next) {
    auto* widget = GTK_WIDGET(w->data);
    // GTK lists hidden top levels as well, so only mapped ones are offered to `match`.
    if (gtk_widget_get_mapped(widget) && match(widget)) found = widget;
  }
  g_list_free(all);
  return found;
}

// Waits (on the loop) for a dialog, reports its buttons and answers it.
void report_dialog(const std::string& tag, std::function<void()> then) {
  // The timeout outlives this call and its callback can capture nothing, so tag and continuation
  // live on the heap until the tick that finds a dialog deletes them.
  auto* state = new std::pair<std::string, std::function<void()>>(tag, std::move(then));
  g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<std::pair<std::string, std::function<void()>>*>(data);
        GtkWidget* dialog = shown_top_level([](GtkWidget* w) { return GTK_IS_DIALOG(w); });
        // This poll has no limit of its own; the timer set in main ends a run in which no dialog
        // appears.
        if (!dialog) return G_SOURCE_CONTINUE;
        std::vector<std::string> labels;
        collect_labels(gtk_dialog_get_action_area(GTK_DIALOG(dialog)), labels);
        if (labels.empty()) {
          // File choosers keep their buttons in the header bar.
          if (GtkWidget* header = gtk_dialog_get_header_bar(GTK_DIALOG(dialog))) collect_labels(header, labels);
        }
        line::result(s->first, joined(labels));
        // The labels must be read before this, as a response handler may destroy the dialog. The
        // search takes the first mapped dialog, so callers open one at a time and open the next
        // from `then`.
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        // Moved out first, because the state is deleted before the continuation runs and the
        // continuation may start a new report with a state of its own.
        auto next = std::move(s->second);
        delete s;
        if (next) next();
        return G_SOURCE_REMOVE;
      },
      state);
}

// Every popup menu that maps is reported once.
gboolean watch_menus(gpointer) {
  // The pointers serve only to recognise a popup and are not dereferenced. Clearing the set when
  // no popup shows lets the same widget be reported again when it reopens.
  static std::set<GtkWidget*> seen;
  GtkWidget* popup = shown_top_level([](GtkWidget* w) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    return child && GTK_IS_MENU(child);
  });
  if (!popup) {
    seen.clear();
    return G_SOURCE_CONTINUE;
  }
  // The poll ticks every 100 ms, so a menu open for one second is met about ten times but printed
  // on the first tick only.
  if (seen.insert(popup).second) {
    std::vector<std::string> labels;
    collect_labels(gtk_bin_get_child(GTK_BIN(popup)), labels);
    line::result("menu", joined(labels));
  }
  return G_SOURCE_CONTINUE;
}

std::string language;

bool handle(shell::InvokeRequest request) {
  auto& app = *request.message.app;
  if (request.message.command != "ready") {
    request.resolver.release_unanswered();
    return false;
  }
  request.resolver.resolve_json("null");
  app.set_interface_language(language);
  auto* dialogs = app.dialogs();
  if (!dialogs) {
    line::done("error no dialogs");
    // Exiting here skips the end of main, so the closing line is printed just above.
    std::exit(2);
  }
  auto main = app.get_window("main");
  dialogs->open_files(main, shell::OpenDialogOptions{}, [](auto) {});
  // Both values are captured by copy because the message box opens long after this handler has
  // returned.
  report_dialog("filechooser", [dialogs, main] {
    dialogs->show_message(
        main, shell::MessageDialogOptions{"Box", "A question", shell::MessageKind::Info, shell::MessageButtons::OkCancel},
        [](std::string) {});
    report_dialog("message", [] {
      // The poll is set up before the ready line goes out, so clicks sent in answer to it are
      // already watched.
      g_timeout_add(100, watch_menus, nullptr);
      line::ready();
    });
  });
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell-chrome-driver <zh|en>\n");
    return 2;
  }
  language = argv[1];
  auto app = shell::gtk::GtkApp::create(shell::AppInfo{"com.plovarix.chrometest", "chrome-test", "1.0.0"});
  auto& spec = app->spec();
  spec.info = app->info();
  shell::WindowOptions main_window;
  main_window.label = "main";
  main_window.title = "Chrome Test Main";
  main_window.inner_size = {400, 300};
  // With the window at the screen's corner and no decorations, page and screen coordinates agree:
  // a click at 60,140 falls in the text field, which starts at 20,120 and is 200 by 40.
  main_window.position = shell::LogicalPosition{0, 0};
  main_window.decorations = false;
  spec.windows.push_back(main_window);
  spec.serve_asset = [](std::string_view path) -> base::Result<shell::AssetAnswer> {
    shell::AssetAnswer a;
    std::string_view text;
    if (path == "/" || path == "/index.html") {
      a.mime_type = "text/html";
      text = kPage;
    } else if (path == "/page.js") {
      a.mime_type = "text/javascript";
      text = kPageScript;
    } else {
      return base::fail("asset not found");
    }
    a.body.assign(text.begin(), text.end());
    return a;
  };
  spec.navigation_guard = [](std::string_view url) { return shell::is_app_origin_url(url, "plovarix"); };
  spec.authorize = [](std::string_view, const shell::CallerInfo& caller) -> base::Status {
    if (!caller.local_origin) return base::fail("not our page");
    return base::ok();
  };
  spec.invoke_handler = handle;
  // Nothing may hang a test run.
  g_timeout_add_seconds(
      40,
      [](gpointer) -> gboolean {
        line::done("timeout");
        std::exit(3);
      },
      nullptr);
  std::vector<std::string> arguments(argv, argv + argc);
  const int code = app->run(arguments);
  // Code 0 prints "ok", code 2 prints "exit 2".
  line::done(code == 0 ? "ok" : "exit " + std::to_string(code));
  return code;
}
