// Bodies of the workbench: document_content_index, folder_automation,
// launcher_settings; its managed states, start-up and exit services, and the
// application as the folder task engine sees it.
#include "app/ipc/bodies/workbench.h"

#include "app/ipc/blocking.h"
#include "app/ipc/bodies/shortcut_wiring.h"
#include "app/lifecycle/main_window.h"
#include "app/services/services.h"
#include "native_runtime/image/batch_workers.h"
#include "native_runtime/workbench/database.h"
#include "native_runtime/workbench/documents/content_index.h"
#include "native_runtime/workbench/folders/command.h"
#include "native_runtime/workbench/folders/engine.h"
#include "native_runtime/workbench/folders/rules.h"
#include "native_runtime/workbench/launcher/launcher.h"
#include "shell/app.h"

namespace app::ipc::bodies {

namespace wb = ::native_runtime::workbench;
namespace fo = ::native_runtime::workbench::folders;
namespace la = ::native_runtime::workbench::launcher;
namespace sc = ::native_runtime::shortcuts;

namespace {

// Answered when a managed state is not registered, and also by the folder task host once the
// application is gone.
constexpr std::string_view kStateUnavailable = "Workbench state is unavailable";

// The image workers' events ("convert-progress") go to every window, as the
// image tools' own commands send them.
::native_runtime::image::ImageBatchHost image_batch_host(shell::AppHandle& app) {
  // The returned host borrows the application through env and the callback, so the caller must
  // keep the application alive while a worker uses it. The result of the send is returned to the
  // worker, not dropped here.
  return ::native_runtime::image::ImageBatchHost{
      app.env(), [&app](std::string_view event, std::string_view payload_json) { return app.emit(event, payload_json); }};
}

class AppFolderTaskHost final : public fo::FolderTaskHost {
 public:
  // Takes a weak handle because the engine receives this host in a shared_ptr: a strong one would
  // keep the application alive for as long as any task held the host.
  explicit AppFolderTaskHost(shell::AppHandle& app) : app_(app.shared_handle()) {}
  // While the returned pointer is held, the application cannot be destroyed. It is null when the
  // application is already gone, so the holder must test it.
  std::shared_ptr<void> hold() override { return app_.lock(); }
  // Once the application has gone, events are dropped silently, since no window is left to receive
  // them.
  void emit(std::string_view event, const std::string& payload_json) override {
    if (auto app = app_.lock()) base::ignore_result(app->emit(event, payload_json), "an event no page needs to see");
  }
  base::Result<::native_runtime::core::conversion::ImageBatchResult> compress_image(const std::string& path,
                                                                                  const std::string& output_dir,
                                                                                  const std::string& quality) override {
    // This local keeps the application alive until the worker returns, which the borrowed
    // references in image_batch_host need. The path goes in as a batch of one, so the batch result
    // speaks of a single picture.
    auto app = app_.lock();
    if (!app) return base::fail(std::string(kStateUnavailable));
    return ::native_runtime::image::run_image_compression_worker(app->runtime(), image_batch_host(*app), {path},
                                                                 output_dir, quality);
  }
  // Works like compress_image, with the target format in place of the quality. Both are plain
  // strings, so the compiler would not catch one passed for the other.
  base::Result<::native_runtime::core::conversion::ImageBatchResult> convert_image(const std::string& path,
                                                                                 const std::string& output_dir,
                                                                                 const std::string& format) override {
    auto app = app_.lock();
    if (!app) return base::fail(std::string(kStateUnavailable));
    return ::native_runtime::image::run_image_conversion_worker(app->runtime(), image_batch_host(*app), {path},
                                                                output_dir, format);
  }

 private:
  std::weak_ptr<shell::AppHandle> app_;
};

class AppLauncherWindows final : public la::LauncherWindows {
 public:
  // Borrows the application, so an instance may live no longer than the handle its creator holds.
  explicit AppLauncherWindows(shell::AppHandle& app) : app_(app) {}
  bool main_exists() override { return app_.get_window(lifecycle::kMainWindow) != nullptr; }
  void show_main() override { lifecycle::show_main_window(app_); }
  void announce_open() override {
    // The payload has to be JSON text: "null" is the JSON value null, for an event that carries no
    // data.
    base::ignore_result(app_.emit(la::kLauncherOpenEvent, "null"), "the page also reads the press from its status");
  }

 private:
  shell::AppHandle& app_;
};

// The key handler the launcher registers: the press is handled for the
// application as long as it lives.
sc::ShortcutHandler launcher_handler(shell::AppHandle& app) {
  // A registered handler can outlive the call that made it, so it captures a weak handle and does
  // not prolong the application's life.
  std::weak_ptr<shell::AppHandle> weak = app.shared_handle();
  return [weak](const sc::ParsedShortcut&, sc::KeyState key) {
    // The lock is held for the whole key event, because both the state and the windows object
    // below depend on it. The state is looked up anew at each event; if it or the application is
    // missing, the key is ignored.
    auto owner = weak.lock();
    auto* state = owner ? owner->states().get<la::LauncherState>() : nullptr;
    if (!state) return;
    AppLauncherWindows windows(*owner);
    la::on_launcher_shortcut(*state, windows, key);
  };
}

// The launcher's settings, keys and handler for one application.
template <class F>
auto with_launcher(shell::AppHandle& app, F&& work) {
  // The service and the context are locals of this call, so work must finish with the context
  // before it returns and must not store it. The plain auto return type hands the result back by
  // value, never as a reference into these locals.
  ShellShortcutService service(app);
  const la::LauncherContext context{app.env(), app.app_data_dir(), service, launcher_handler(app)};
  return work(context);
}

}  // namespace

std::shared_ptr<fo::FolderState> make_folder_state() { return std::make_shared<fo::FolderState>(); }

std::shared_ptr<la::LauncherState> make_launcher_state() { return std::make_shared<la::LauncherState>(); }

// Without a registered state the automation simply does not start, and no error is reported.
void start_folder_automation(shell::AppHandle& app) {
  auto* state = app.states().get<fo::FolderState>();
  if (!state) return;
  // state is a local pointer, so it is captured by value; a reference to it would dangle when this
  // function returns. app is captured by reference and must outlive the callback, as must the
  // state it points to.
  fo::init_folder_state(*state, app.env(), app.app_data_dir(), [&app, state](const std::filesystem::path& folder) {
    // Every call gets its own host, in a shared_ptr so that the engine can hold on to it after the
    // callback has returned.
    fo::run_folder_tasks(app.env(), app.runtime(), *state, std::make_shared<AppFolderTaskHost>(app), folder);
  });
}

// Returns nothing, so a missing state passes silently here, whereas remove_launcher_shortcut
// reports it as an error.
void apply_launcher_shortcut(shell::AppHandle& app) {
  auto* state = app.states().get<la::LauncherState>();
  if (!state) return;
  with_launcher(app, [&](const la::LauncherContext& context) {
    la::apply_launcher_shortcut(*state, context);
    return 0;
  });
}

base::Status remove_launcher_shortcut(shell::AppHandle& app) {
  auto* state = app.states().get<la::LauncherState>();
  if (!state) return base::fail(std::string(kStateUnavailable));
  // Removal goes through the same registration function as setting a key: std::nullopt stands for
  // no shortcut.
  return with_launcher(app, [&](const la::LauncherContext& context) {
    return la::register_launcher_shortcut(*state, context, std::nullopt);
  });
}

// The hooks capture nothing and receive the application when they are called, so the states may be
// registered after this has run.
void install_workbench_services(::app::services::DesktopServices& services) {
  services.apply_launcher_shortcut = [](shell::AppHandle& app) { apply_launcher_shortcut(app); };
  services.init_folder_state = [](shell::AppHandle& app) { start_folder_automation(app); };
  // One store; the engine sees it at its next pass start and nothing waits for it.
  services.stop_folder_automation = [](shell::AppHandle& app) {
    if (auto* state = app.states().get<fo::FolderState>()) state->stopping.store(true);
  };
}

base::Result<payload::Json> document_content_index(shell::AppHandle& app, const payload::Json& request) {
  // Two results are nested: the outer one tells whether the pool ran the work, the inner one is
  // the work's own answer. The lambda borrows app and request, which holds because the answer is
  // read here before either goes out of scope.
  auto answer = run_on_blocking_pool(app.runtime(), [&app, &request]() -> base::Result<payload::Json> {
    // The data folder has to exist before the index is used; if it cannot be made, its error is
    // the answer and the request is not handled.
    auto folder = wb::ensure_app_data_dir(app.app_data_dir());
    if (!folder) return std::unexpected(folder.error());
    return wb::documents::handle_document_index_request(app.env(), *folder, request);
  });
  if (!answer) return base::fail(answer.error());
  // Reached when the work ran, not just when it succeeded: if the data folder failed, the outer
  // result is good, the inner one holds the error, and this line passes that error on.
  return std::move(*answer);
}

base::Result<payload::Json> folder_automation(shell::AppHandle& app, const CallingWindow& window,
                                              const payload::Json& request) {
  // Requests that change no rules are open to other windows as well. The check precedes the state
  // lookup, so a refused window learns nothing about whether the state exists.
  if (fo::folder_request_changes_rules(request) && !is_main_window(window)) return forbidden();
  auto* state = app.states().get<fo::FolderState>();
  if (!state) return base::fail(std::string(kStateUnavailable));
  // The work runs on the blocking pool like the document index. state is copied into the lambda as
  // a pointer, so the shared FolderState itself is used, not a copy of it.
  auto answer = run_on_blocking_pool(app.runtime(), [&app, state, &request] {
    return fo::handle_folder_automation_request(*state, app.env(), app.app_data_dir(), request);
  });
  if (!answer) return base::fail(answer.error());
  return std::move(*answer);
}

base::Result<payload::Json> launcher_settings(shell::AppHandle& app, const CallingWindow& window,
                                              const payload::Json& request) {
  // Only a request that saves needs the main window; one that just reads is answered for any
  // window.
  if (la::launcher_request_saves(request) && !is_main_window(window)) return forbidden();
  auto* state = app.states().get<la::LauncherState>();
  if (!state) return base::fail(std::string(kStateUnavailable));
  // Runs directly on the calling thread, unlike the two commands above. The context carries a
  // fresh key handler, so a request that registers a shortcut has one ready to use.
  return with_launcher(app, [&](const la::LauncherContext& context) {
    return la::handle_launcher_request(*state, context, request);
  });
}

}  // namespace app::ipc::bodies
