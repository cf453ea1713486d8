// Runs the GTK backend with test pages and one scenario, reporting what it
// sees on the driver protocol ("RESULT scenario <json>", "RESULT handover
// <json>", ...; DONE with "ok" or the error) for the GUI suite.
// Usage: shell-gtk-driver <scenario> [value]
#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "app/context/asset_scope.h"
#include "payload/read.h"
#include "payload/write.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/gtk/gtk_app.h"
#include "shell/menu.h"
#include "shell/shortcuts.h"
#include "shell/webview.h"
#include "shell/window.h"
#include "support/driver_line.h"
#include "support/status_notifier_watcher.h"

namespace {

using payload::Json;

// Starts the backend with one window, or two for the events scenario, and runs the scenario named
// on the command line. Each page calls "ready" through its script; once the wanted number has
// called, the scenario either runs a script body inside a page or drives the native interfaces
// directly. Results go out as driver lines, and finishing or failing only requests an exit, so
// main prints the closing line after the loop has returned. The globals below carry the arguments,
// the page count and the final status between main and the callbacks.
constexpr char kListedScript[] = "window.listed = 1;";
// No hash for this script goes into the policy, so an enforced policy keeps it from running. The
// ipc scenario reports whether window.unlisted was set.
constexpr char kUnlistedScript[] = "window.unlisted = 1;";
// sha256 of kListedScript, base64.
std::string listed_hash();

// The two inline scripts must stand between their tags exactly as in the constants: the policy's
// hash covers the whole element text, so one added space or newline would block the listed script.
// The title is inserted unescaped, so it must be plain text.
std::string page(const std::string& title) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title + "</title>" + "<script>" +
         kListedScript + "</script><script>" + kUnlistedScript +
         "</script><script src=\"/page.js\"></script></head><body style=\"background:#2f7de1\"><h1>" + title +
         "</h1></body></html>";
}

// Loaded from the page's own origin, so 'self' in the policy admits it without a hash.
constexpr char kPageScript[] = "window.__PLOVARIX_IPC__.invoke('ready', {});";

// The hash brings its own single quotes. Without asset: under font-src the page could load no font
// from that scheme, whatever the file check in main allows.
std::string policy() {
  return "default-src 'self'; script-src 'self' " + listed_hash() +
         "; connect-src 'self' ipc:; font-src 'self' asset:; img-src 'self'";
}

namespace line = test_support::driver_line;

std::string scenario;
// Replaced by fail and printed once the loop has ended.
std::string end_status = "ok";
bool started = false;  // a scenario ran
std::string value;
int ready_pages = 0;
// The events scenario raises this to two, so that both pages are loaded before its first script
// runs.
int wanted_pages = 1;

// The bodies use await and return, so they have to run inside an async function. Being a raw
// string, the escapes reach JavaScript untouched: the echoed text really holds a quote, a closing
// script tag and the U+2028 line separator, which break a message that is pasted into a script
// without escaping. Each expected failure is caught on its own, so one cannot hide the results
// after it.
constexpr char kIpcScenario[] = R"JS(
const ipc = window.__PLOVARIX_IPC__;
const out = {};
out.listed = window.listed === 1;
out.unlistedRan = window.unlisted !== undefined;
out.echo = await ipc.invoke("echo", { a: 1, text: "quote \" </script> \u2028" }, { "X-One": "1" });
try { await ipc.invoke("nope_command"); } catch (e) { out.unknown = e; }
const body = new Uint8Array(256);
for (let i = 0; i < 256; i++) body[i] = i;
out.raw = await ipc.invoke("echo", body, { "X-Two": "two \"quoted\" value" });
const bytes = await ipc.invoke("bytes");
out.bytesIsArrayBuffer = bytes instanceof ArrayBuffer;
out.bytes = Array.from(new Uint8Array(bytes)).join(",");
try { await ipc.invoke("fail"); } catch (e) { out.error = e; out.errorType = typeof e; }
out.version = await ipc.invoke("plugin:app|version");
try { await ipc.invoke("plugin:app|nothing"); } catch (e) { out.pluginUnknown = e; }
out.decorated = await ipc.invoke("plugin:window|is_decorated");
const policyHeader = (await fetch("/index.html")).headers.get("Content-Security-Policy");
out.policyHeader = policyHeader;
return out;
)JS";

// Payloads are kept on window because this call returns at once and a later call has to collect
// them.
constexpr char kOtherListen[] = R"JS(
window.gotOther = [];
await window.__PLOVARIX_IPC__.listen("shell-test", (m) => window.gotOther.push(m.payload));
return true;
)JS";

// If the emits reach their targets, list a ends with n 1, since its listener is stopped before the
// second emit, list b with 1 and 2, and the other page with 1, 2, 3 and 4. The pauses give events
// time to arrive; without the first one, stopA could come before the delivery of n 1.
constexpr char kEventsScenario[] = R"JS(
const ipc = window.__PLOVARIX_IPC__;
const got = { a: [], b: [] };
const stopA = await ipc.listen("shell-test", (m) => got.a.push(m.payload));
await ipc.listen("shell-test", (m) => got.b.push(m.payload));
const pause = () => new Promise((r) => setTimeout(r, 250));
await ipc.invoke("emit_all", { payload: { n: 1, text: "quote \" ' </script> \u2028 \\ end" } });
await pause();
await stopA();
await ipc.invoke("emit_all", { payload: { n: 2 } });
await ipc.invoke("emit_to_other", { payload: { n: 3 } });
await ipc.invoke("plugin:event|emit_to", { target: "other", event: "shell-test", payload: { n: 4 } });
await pause();
return got;
)JS";

constexpr char kOtherCollect[] = "return window.gotOther;";

// The marker would vanish if the document were replaced, even by one with the same address, so
// both are compared. The .invalid domain is reserved and never resolves. window.open returns null
// when no window was opened.
constexpr char kNavigationScenario[] = R"JS(
const before = location.href;
window.marker = "still here";
location = "https://example.invalid/";
await new Promise((r) => setTimeout(r, 600));
const opened = window.open("https://example.invalid/", "_blank");
await new Promise((r) => setTimeout(r, 300));
return { stayed: location.href === before && window.marker === "still here", opened: opened !== null };
)JS";

// `value` is the command line argument, handed to the body by run_in.
constexpr char kStorageWrite[] = "localStorage.setItem('kept', value); return localStorage.getItem('kept');";
// Writes nothing itself, so whatever it returns was left in the storage by an earlier run.
constexpr char kStorageRead[] = "return localStorage.getItem('kept');";

// Audio and video are requested separately, so a refusal of one still leaves a result for the
// other.
constexpr char kMediaScenario[] = R"JS(
const out = {};
try {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  out.audioTracks = stream.getAudioTracks().length;
  stream.getTracks().forEach((t) => t.stop());
} catch (e) { out.audioError = String(e); }
try {
  const stream = await navigator.mediaDevices.getUserMedia({ video: true });
  out.video = "granted";
  stream.getTracks().forEach((t) => t.stop());
} catch (e) { out.video = e.name; }
return out;
)JS";

// `value` is a JSON object of names and file paths. encodeURIComponent also encodes the slashes,
// so /a/b.ttf travels as the single segment %2Fa%2Fb.ttf. "refused" stands for any load that
// fails, including a file that is missing or is not a font.
constexpr char kFontsScenario[] = R"JS(
const out = {};
let n = 0;
for (const [name, path] of Object.entries(JSON.parse(value))) {
  const face = new FontFace("probe" + (n++), `url("asset://localhost/${encodeURIComponent(path)}")`);
  try { await face.load(); out[name] = "loaded"; } catch (e) { out[name] = "refused"; }
}
return out;
)JS";

// An empty body means an unknown name to start_scenario. The "script" scenario without a value is
// therefore reported as unknown too.
std::string body_of(const std::string& scenario_name) {
  if (scenario_name == "ipc") return kIpcScenario;
  if (scenario_name == "events") return kEventsScenario;
  if (scenario_name == "navigation") return kNavigationScenario;
  if (scenario_name == "storage-write") return kStorageWrite;
  if (scenario_name == "storage-read") return kStorageRead;
  if (scenario_name == "media") return kMediaScenario;
  if (scenario_name == "fonts") return kFontsScenario;
  if (scenario_name == "script") return value;  // for poking at the backend by hand
  return {};
}

// The result is printed before the exit is requested; end_status keeps its "ok".
void finish(shell::AppHandle& app, const std::string& name, const std::string& text) {
  line::result(name, text);
  app.request_exit(0);
}

// Only records the error and asks for the exit; main prints it after the loop. Callers must return
// right after the call, or the scenario would go on.
void fail(shell::AppHandle& app, const std::string& error) {
  end_status = "error " + error;
  app.request_exit(2);
}

// Returns at once and hands the script's result to `then` later, on success only; a missing
// webview or a failing script ends the run through fail. The app is captured by reference, which
// holds because main keeps it until the loop has ended.
void run_in(shell::AppHandle& app, const std::string& label, const std::string& body,
            std::function<void(std::string)> then) {
  auto view = app.get_webview(label);
  if (!view) return fail(app, "no webview " + label);
  view->call_function(body, {{"value", value}}, [&app, then = std::move(then)](base::Result<std::string> result) {
    if (!result) return fail(app, result.error());
    then(*result);
  });
}

// A stand-in for a panel's status-notifier watcher on the private bus: it
// reports the item that registers with it.
void watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const gchar* item = nullptr;
    // The & makes `item` point into `parameters`, so it is not freed and is valid only during this
    // call.
    g_variant_get(parameters, "(&s)", &item);
    line::result("tray-registered", std::string(item ? item : "") + " from " + (sender ? sender : ""));
    auto* app = static_cast<shell::AppHandle*>(data);
    auto tray = app->tray_by_id("main-tray");
    // The menu is read back from the app by id, so the printed list shows what the app holds:
    // show, clipboard-toggle, quit, in that order.
    if (tray && tray->menu()) {
      Json items = Json::array();
      for (const auto& item_model : tray->menu()->items()) items.push_back(item_model->id());
      line::result("tray-menu", payload::to_json(items));
    }
    app->request_exit(0);
  }
  // Every method gets this empty reply, the registration included; without it the caller would
  // wait until its call timed out.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The null entry is the property setter: clients can read the watcher's properties but not write
// them.
const GDBusInterfaceVTable kWatcherVTable = {watcher_call, test_support::status_notifier_watcher_property, nullptr, {}};

// The order matters: the watcher object is exported first, then the bus name is requested, and the
// icon is made only when the name has been acquired. An icon that looks for a watcher by that name
// thus finds one that can answer.
void start_tray(shell::AppHandle& app) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail(app, "no session bus");
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(test_support::kStatusNotifierWatcherXml, nullptr);
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &kWatcherVTable, &app,
                                    nullptr, nullptr);
  // The registration holds its own reference to the interface description, so the parsed node can
  // go.
  g_dbus_node_info_unref(node);
  // No handler is given for a lost name: if it cannot be acquired, no icon is made and the timer
  // in main ends the run.
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* a = static_cast<shell::AppHandle*>(data);
        shell::TrayIconOptions options;
        options.id = "main-tray";
        // 32 by 32 pixels of four bytes make 4096 bytes. All have the same value, so the channel
        // order does not matter.
        options.icon = shell::Image{std::vector<std::uint8_t>(32 * 32 * 4, 0xcc), 32, 32};
        options.menu = std::make_shared<shell::Menu>(std::vector<std::shared_ptr<shell::MenuItem>>{
            shell::make_plain_item("show", "Show"), shell::make_check_item("clipboard-toggle", "Clipboard", true),
            shell::make_plain_item("quit", "Quit")});
        auto made = a->add_tray_icon(options);
        line::result("tray", made ? "created" : "failed " + made.error());
        // The icon's folder is in the default icon theme's search path, once.
        gchar** paths = nullptr;
        gint count = 0;
        gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &paths, &count);
        // Only the end of the path is compared, as the parent folder is not known here. For user
        // id 1000 it is "/com.plovarix.shelltest-1000-tray". The count is printed rather than a
        // yes or no, so a folder added twice shows up as 2.
        const std::string folder_end = "/com.plovarix.shelltest-" + std::to_string(::getuid()) + "-tray";
        int found = 0;
        for (gint i = 0; i < count; ++i) found += std::string_view(paths[i]).ends_with(folder_end) ? 1 : 0;
        // Frees both the array and its strings, which GTK hands over to the caller.
        g_strfreev(paths);
        line::result("tray-icon-search-path", std::to_string(found));
      },
      nullptr, &app, nullptr);
}

// Called once the wanted pages are ready. Scripted scenarios fall through to the end, while those
// that need native calls or something from outside return earlier. Each path must end in finish,
// fail or an exit request, or the timer stops the run.
void start_scenario(shell::AppHandle& app) {
  started = true;
  if (scenario == "events") {
    // The calls are nested because each needs the one before it to be complete: the other page
    // listens before the main page emits, and its list is read after the last emit. Both results
    // are printed at the end, the main page's first.
    run_in(app, "other", kOtherListen, [&app](std::string) {
      run_in(app, "main", kEventsScenario, [&app](std::string main_result) {
        run_in(app, "other", kOtherCollect, [&app, main_result](std::string other_result) {
          line::result("scenario", main_result);
          finish(app, "other", other_result);
        });
      });
    });
    return;
  }
  if (scenario == "navigation") {
    run_in(app, "main", kNavigationScenario, [&app](std::string result) {
      // Counted after the page's window.open attempt; with no extra window it stays at 1.
      line::result("windows", std::to_string(app.windows().size()));
      finish(app, "scenario", result);
    });
    return;
  }
  if (scenario == "monitors") {
    auto monitors = app.monitors();
    if (!monitors) return fail(app, monitors.error());
    Json list = Json::array();
    for (const auto& m : *monitors) {
      const auto& w = m.work_area;
      // The work area is written as x, y, width, height.
      list.push_back(Json{{"name", m.name},
                          {"workArea", Json::array({w.x, w.y, w.width, w.height})},
                          {"scale", m.scale_factor}});
    }
    return finish(app, "scenario", payload::to_json(list));
  }
  if (scenario == "handover") {
    line::ready();
    // The single_instance callback set in main prints the arguments and ends this run.
    return;  // waits for the second launch
  }
  if (scenario == "hotkey") {
    auto* keys = app.global_shortcuts();
    if (!keys) return fail(app, "no hot keys");
    const shell::Hotkey key{shell::Hotkey::kControl | shell::Hotkey::kShift, 0xffc6 /* F9 */};
    // Pressing the key only prints; its release ends the run, so a passing run has seen both
    // events in that order.
    auto ok = keys->register_hotkey(key, [](shell::AppHandle& a, const shell::Hotkey&, shell::HotkeyState state) {
      if (state == shell::HotkeyState::Pressed) {
        line::result("hotkey", "pressed");
      } else {
        finish(a, "hotkey", "released");
      }
    });
    line::result("hotkey", ok ? "registered" : "failed " + ok.error());
    const shell::Hotkey again = key;
    // The same combination is registered a second time to see whether the backend refuses a
    // duplicate. The empty callback would leave the run waiting if it took the first one's place.
    auto twice = keys->register_hotkey(again, [](shell::AppHandle&, const shell::Hotkey&, shell::HotkeyState) {});
    line::result("hotkey", twice ? "twice accepted" : "twice refused");
    return;
  }
  if (scenario == "tray") {
    start_tray(app);
    return;
  }
  if (scenario == "dialogs-gone") {
    // One box goes with its parent, the other stays open until the shell ends.
    auto* dialogs = app.dialogs();
    if (!dialogs) return fail(app, "no dialogs");
    shell::MessageDialogOptions with_parent{"Parent", "Goes with its parent", shell::MessageKind::Info,
                                            shell::MessageButtons::YesNo};
    dialogs->show_message(app.get_window("main"), with_parent,
                          [](std::string button) { line::result("dialog-with-parent", button); });
    shell::MessageDialogOptions alone{"Alone", "Open at the end", shell::MessageKind::Warning,
                                      shell::MessageButtons::OkCancel};
    dialogs->show_message(nullptr, alone, [](std::string button) { line::result("dialog-at-exit", button); });
    // Nothing in this scenario answers either box, so a button printed for one of them comes from
    // its closing. The first should go here, the second with the exit requested below.
    auto destroyed = app.get_window("main")->destroy();
    line::result("main-window", destroyed ? "destroyed" : destroyed.error());
    app.request_exit(0);
    return;
  }
  const std::string body = body_of(scenario);
  if (body.empty()) return fail(app, "unknown scenario " + scenario);
  run_in(app, "main", body, [&app](std::string result) { finish(app, "scenario", result); });
}

// Without a policy the answer keeps that field's default; both HTML pages ask for one, the script
// file does not.
shell::AssetAnswer text_answer(std::string mime, const std::string& text, bool with_policy) {
  shell::AssetAnswer a;
  a.mime_type = std::move(mime);
  a.body.assign(text.begin(), text.end());
  if (with_policy) a.content_security_policy = policy();
  return a;
}

// Serves the pages' commands on the native side. Each branch answers through the resolver and
// returns true; a command that matches none is released without an answer and returns false.
bool handle(shell::InvokeRequest request) {
  auto& message = request.message;
  auto& app = *message.app;
  // A call can come without a webview, or from one that has no window; its label is then empty.
  const std::string label = message.webview && message.webview->window() ? message.webview->window()->label() : "";
  const std::string& command = message.command;
  if (command == "ready") {
    request.resolver.resolve_json("null");
    // Tested with == so that a further "ready", for example after a reload, cannot start the
    // scenario a second time.
    if (++ready_pages == wanted_pages) start_scenario(app);
    return true;
  }
  if (command == "echo") {
    Json out = Json::object();
    out["label"] = label;
    Json headers = Json::object();
    for (const auto& [name, v] : message.headers.entries()) {
      // The size check comes first and makes both index reads valid. "X-One" passes,
      // "Content-Type" does not, and neither does a bare "x-".
      if (name.size() > 2 && (name[0] == 'x' || name[0] == 'X') && name[1] == '-') headers[name] = v;
    }
    out["headers"] = headers;
    // The payload arrives as a JSON body, as a JSON value or as raw bytes, and the reply's key,
    // "json" or "bytes", tells the page which kind was received.
    if (const auto* body = std::get_if<payload::JsonBody>(&message.payload)) {
      out["json"] = body->value();
    } else if (const auto* json = std::get_if<Json>(&message.payload)) {
      out["json"] = *json;
    } else {
      const auto& bytes = std::get<shell::Bytes>(message.payload);
      std::string joined;
      // Bytes 0, 1, 2 become "0,1,2".
      for (std::size_t i = 0; i < bytes.size(); ++i) joined += (i ? "," : "") + std::to_string(bytes[i]);
      out["bytes"] = joined;
    }
    request.resolver.resolve_json(payload::to_json(out));
    return true;
  }
  if (command == "bytes") {
    shell::Bytes bytes(256);
    // Every byte value occurs once, so a transport that treats the data as text would change what
    // the page reads back.
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    request.resolver.resolve_bytes(std::move(bytes));
    return true;
  }
  if (command == "fail") {
    // Rejected with plain text; the ipc scenario also records the type in which it reaches the
    // page.
    request.resolver.reject("plain failure text");
    return true;
  }
  if (command == "emit_all" || command == "emit_to_other") {
    const auto* body = std::get_if<payload::JsonBody>(&message.payload);
    const auto member = body ? body->member("payload") : std::nullopt;
    // A call without a JSON body, or whose body lacks "payload", emits null.
    const std::string text = member ? payload::to_json(payload::JsonBody::index(*member)->value()) : "null";
    auto sent = command == "emit_all" ? app.emit("shell-test", text) : app.emit_to("other", "shell-test", text);
    if (sent) {
      request.resolver.resolve_json("null");
    } else {
      request.resolver.reject(sent.error());
    }
    return true;
  }
  request.resolver.release_unanswered();
  return false;
}

}  // namespace

#include <openssl/sha.h>

#include "payload/base64.h"

namespace {
std::string listed_hash() {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The size less one leaves out the terminating null, which is not part of the script in the
  // page: 18 characters are hashed, not 19. With the null included the hash would not match and
  // the listed script would be blocked.
  SHA256(reinterpret_cast<const unsigned char*>(kListedScript), sizeof kListedScript - 1, digest);
  // The quotes belong to the policy's syntax for a hash source. The digest of 32 bytes becomes 44
  // base64 characters.
  return "'sha256-" + payload::encode_base64_standard(std::span<const std::uint8_t>(digest, sizeof digest)) + "'";
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell-gtk-driver <scenario> [value]\n");
    return 2;
  }
  scenario = argv[1];
  if (argc > 2) value = argv[2];

  auto app = shell::gtk::GtkApp::create(shell::AppInfo{"com.plovarix.shelltest", "shell-test", "9.8.7"});
  auto& spec = app->spec();
  spec.info = app->info();
  shell::WindowOptions main_window;
  main_window.label = "main";
  main_window.title = "Shell Test Main";
  main_window.inner_size = {640, 480};
  main_window.decorations = false;
  spec.windows.push_back(main_window);
  if (scenario == "events") {
    shell::WindowOptions other;
    other.label = "other";
    other.url = "other.html";
    other.title = "Shell Test Other";
    other.inner_size = {320, 240};
    // The other window starts at x 700, beyond the 640 units of the main window's width.
    other.position = shell::LogicalPosition{700, 0};
    other.data_folder = "other-storage";
    spec.windows.push_back(other);
    wanted_pages = 2;
  }
  spec.serve_asset = [](std::string_view path) -> base::Result<shell::AssetAnswer> {
    if (path == "/" || path == "/index.html") return text_answer("text/html", page("main"), true);
    if (path == "/other.html") return text_answer("text/html", page("other"), true);
    if (path == "/page.js") return text_answer("text/javascript", kPageScript, false);
    return base::fail("asset not found");
  };
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // Without the variable the folder falls back to a path that should not exist, so the font scope
  // below matches no real file.
  const std::filesystem::path data_dir = data_home ? data_home : "/nonexistent";
  spec.asset_protocol_allows = [data_dir](const std::filesystem::path& file) {
    const std::vector<std::string> scope{"$DATA/PlovArix/custom-fonts/**"};
    return app::context::asset_scope_allows(scope, data_dir, file);
  };
  spec.navigation_guard = [](std::string_view url) { return shell::is_app_origin_url(url, "plovarix"); };
  spec.authorize = [](std::string_view, const shell::CallerInfo& caller) -> base::Status {
    if (!caller.local_origin) return base::fail("not our page");
    return base::ok();
  };
  spec.invoke_handler = handle;
  spec.global_shortcut_plugin = true;
  // Mock devices let the media scenario ask for a microphone and a camera on a machine that has
  // neither.
  spec.mock_capture_devices = scenario == "media";
  if (scenario == "handover") {
    // Runs in the first launch with the second one's arguments and working folder, then ends the
    // first.
    spec.single_instance = [](shell::AppHandle& a, std::vector<std::string> arguments, std::string working_dir) {
      Json args = Json::array();
      for (const auto& s : arguments) args.push_back(s);
      line::result("handover", payload::to_json(Json{{"arguments", args}, {"cwd", working_dir}}));
      a.request_exit(0);
    };
  }
  // Nothing may hang a test run.
  g_timeout_add_seconds(
      25,
      [](gpointer) -> gboolean {
        // Printed here because std::exit does not return to the end of main, where the closing
        // line is otherwise written.
        line::done("timeout");
        std::exit(3);
      },
      nullptr);
  std::vector<std::string> arguments(argv, argv + argc);
  // Blocks until an exit is requested. The callbacks that refer to the app run inside this call,
  // so `app` must stay alive until it returns.
  const int code = app->run(arguments);
  // A second launch hands over and never becomes an application: it says nothing.
  if (started || end_status != "ok") line::done(end_status);
  return code;
}
