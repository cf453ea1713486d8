// The assembled application (real context, embedded front end, dispatcher)
// with one scenario run in main's page once the setup hook is done. Answers on
// the driver protocol: "RESULT scenario <json>", "RESULT service <name>" for
// the exit's service calls, "RESULT kept <json>" when a quit was refused,
// READY when an idle scenario waits for a signal, and DONE. Usage: desktop-driver <scenario> [script]; "history" turns the
// bubble on and runs the script in the bubble's page.
#include <glib.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/assembly/assembly.h"
#include "app/context/embedded_front_end.h"
#include "app/lifecycle/main_window.h"
#include "app/tray/tray.h"
#include "shell/app.h"
#include "shell/webview.h"
#include "shell/window.h"
#include "support/driver_line.h"

namespace {

namespace line = test_support::driver_line;

std::string end_status = "ok";

void fail(shell::AppHandle& app, const std::string& error) {
  end_status = "error " + error;
  app.request_exit(2);
}

// The scenario's answer; an error ends the program.
bool answered(shell::AppHandle& app, const base::Result<std::string>& r) {
  if (!r) {
    fail(app, r.error());
    return false;
  }
  line::result("scenario", *r);
  return true;
}

constexpr char kPageScenario[] = R"JS(
const ipc = window.__PLOVARIX_IPC__;
const out = {};
out.title = document.title;
// The page's own inline scripts are listed in the policy; they set the theme.
out.theme = document.documentElement.dataset.theme || null;
const inserted = document.createElement("script");
inserted.textContent = "window.__unlisted = 1;";
document.head.append(inserted);
out.unlistedRan = window.__unlisted !== undefined;
out.policy = (await fetch("/index.html")).headers.get("Content-Security-Policy");
out.exists = await ipc.invoke("exists_path", { path: "/" });
try { await ipc.invoke("nope_command"); } catch (e) { out.unknown = e; }
try { await ipc.invoke("exists_path", {}); } catch (e) { out.missing = e; }
out.setOutputRoot = await ipc.invoke("set_output_root", { outputDir: null });
out.version = await ipc.invoke("plugin:app|version");
out.decorated = await ipc.invoke("plugin:window|is_decorated");
try { await ipc.invoke("plugin:window|set_title", { value: "x" }); } catch (e) { out.notGranted = e; }
out.confirmIsPromise = typeof window.confirm === "function" && window.confirm.toString().indexOf("OkCancel") > 0;
const before = location.href;
location = "https://example.invalid/";
await new Promise((r) => setTimeout(r, 500));
out.stayed = location.href === before;
out.opened = window.open("https://example.invalid/") !== null;
return out;
)JS";

// Listeners of the tray-quit event, one per mode.
std::string quit_listener(const std::string& mode) {
  if (mode == "none") return "return true;";
  std::string ready;
  if (mode == "false") ready = "Promise.resolve(false)";
  if (mode == "true") ready = "new Promise((r) => setTimeout(() => r(true), 100))";
  if (mode == "reject") ready = "Promise.reject(new Error('no'))";
  if (mode == "plain-false") ready = "false";
  return "window.addEventListener('plovarix:tray-quit', (e) => { e.detail.ready = " + ready + "; }); return true;";
}

std::string scenario;
std::string value;

std::shared_ptr<app::services::DesktopServices> recording_services() {
  auto s = app::assembly::wired_services();
  auto record = [](const char* name) {
    return [name](shell::AppHandle&) { line::result("service", name); };
  };
  s->stop_clipboard_history = record("stop_clipboard_history");
  // A stop that never ends, for the second signal during the exit.
  if (scenario == "idle-stuck")
    s->stop_clipboard_history = [](shell::AppHandle&) {
      line::result("service", "stop_clipboard_history");
      for (;;) ::pause();
    };
  s->finish_display_preview = record("finish_display_preview");
  s->stop_keep_awake = record("stop_keep_awake");
  s->run_taskbar_engine_guard = record("run_taskbar_engine_guard");
  s->shutdown_file_search = record("shutdown_file_search");
  s->stop_folder_automation = record("stop_folder_automation");
  s->shutdown_translation_server = record("shutdown_translation_server");
  s->stop_text_recognition = record("stop_text_recognition");
  s->cancel_disk_space_jobs = record("cancel_disk_space_jobs");
  return s;
}

// Waits for the history bubble's page, runs `script` there and stays.
void run_in_history_page(shell::AppHandle& app, std::string script) {
  struct Pending {
    shell::AppHandle* app;
    std::string script;
  };
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        auto page = pending->app->get_webview("screenshot-history");
        if (!page || !page->url().starts_with("plovarix://localhost/")) return G_SOURCE_CONTINUE;
        page->call_function(pending->script, {}, [app = pending->app](base::Result<std::string> r) {
          if (answered(*app, r)) line::ready();
        });
        delete pending;
        return G_SOURCE_REMOVE;
      },
      new Pending{&app, std::move(script)});
}

void run_scenario(shell::AppHandle& app) {
  auto page = app.get_webview("main");
  if (!page) {
    return fail(app, "no main page");
  }
  // The page's scripts must have run: wait for its module to load.
  const std::string wait_for_page =
      "for (let i = 0; i < 100 && document.readyState !== 'complete'; i++) await new Promise((r) => setTimeout(r, 50));";
  if (scenario == "page") {
    page->call_function(wait_for_page + kPageScenario, {}, [&app](base::Result<std::string> r) {
      if (answered(app, r)) app.request_exit(0);
    });
    return;
  }
  if (scenario.starts_with("quit-")) {
    const std::string mode = scenario.substr(5);
    page->call_function(wait_for_page + quit_listener(mode), {}, [&app, mode](base::Result<std::string> r) {
      if (!r) return fail(app, r.error());
      if (auto main = app.get_window("main")) base::ignore_result(main->hide(), "the test checks the window");
      line::result("quit", "asked");
      // The tray's quit item.
      app::tray::handle_tray_menu_event(app, app::tray::kQuitItem);
      // A quit that is refused leaves the program running: report, then end it.
      g_timeout_add(
          1500,
          [](gpointer data) -> gboolean {
            auto* a = static_cast<shell::AppHandle*>(data);
            auto main = a->get_window("main");
            auto visible = main ? main->is_visible() : base::Result<bool>(false);
            line::result("kept", std::string("{\"mainVisible\":") + (visible && *visible ? "true" : "false") + "}");
            a->request_exit(7);
            return G_SOURCE_REMOVE;
          },
          &app);
    });
    return;
  }
  if (scenario == "script") {  // for poking at the program by hand
    page->call_function(wait_for_page + value, {}, [&app](base::Result<std::string> r) {
      if (answered(app, r)) app.request_exit(0);
    });
    return;
  }
  if (scenario == "history") {  // the bubble on, the script in its page, then idle
    const std::string configure =
        "return await ipc.invoke('quick_screenshot', { request: { action: 'configure', preferences: "
        "{ shortcut: null, history: true } } });";
    page->call_function(wait_for_page + "const ipc = window.__PLOVARIX_IPC__;" + configure, {},
                        [&app, wait_for_page](base::Result<std::string> r) {
                          if (!r) return fail(app, r.error());
                          run_in_history_page(app, wait_for_page + value);
                        });
    return;
  }
  if (scenario == "idle" || scenario == "idle-stuck") {
    line::ready();
    return;
  }
  fail(app, "unknown scenario");
}

// Runs the scenario once main shows its own page (not the blank one before it).
void on_ready(shell::AppHandle& app) {
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* a = static_cast<shell::AppHandle*>(data);
        auto page = a->get_webview("main");
        if (!page || !page->url().starts_with("plovarix://localhost/")) return G_SOURCE_CONTINUE;
        run_scenario(*a);
        return G_SOURCE_REMOVE;
      },
      &app);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: desktop-driver <scenario>\n");
    return 2;
  }
  scenario = argv[1];
  if (argc > 2) value = argv[2];
  auto context = app::context::create_context(app::context::generated::embedded_front_end(),
                                              std::string(PLOVARIX_SOURCE_DIR) + "/resources/icons/plovarix-desktop.png");
  if (!context) {
    std::fprintf(stderr, "no context: %s\n", context.error().c_str());
    return 2;
  }
  app::assembly::AssemblyOptions options;
  options.on_ready = on_ready;
  options.services = recording_services();
  g_timeout_add_seconds(
      25,
      [](gpointer) -> gboolean {
        line::done("timeout");
        std::exit(3);
      },
      nullptr);
  const int code = app::assembly::run_assembled(std::move(*context), {argv[0]}, std::move(options));
  line::done(end_status);
  return code;
}
