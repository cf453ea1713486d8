// Bodies of file search: file_search; the managed state FileSearchState with
// the application as its host, and the set-up and exit services.
#include "app/ipc/bodies/file_search.h"

#include <mutex>

#include "app/ipc/bodies/file_search_display.h"
#include "app/ipc/bodies/file_search_windows.h"
#include "app/lifecycle/main_window.h"
#include "app/services/services.h"
#include "base/runtime.h"
#include "native_runtime/file_search/accelerator/environment_settings.h"
#include "native_runtime/file_search/accelerator/index_road.h"
#include "native_runtime/file_search/index_control/index_control.h"
#include "native_runtime/file_search/windows/search_window_events.h"
#include "native_runtime/file_search/windows/search_windows.h"
#include "native_runtime/file_search/windows/window_actions.h"
#include "native_runtime/file_search/windows/window_tasks.h"
#include "native_runtime/file_search/windows/window_task.h"
#include "native_runtime/file_search/service.h"
#include "native_runtime/file_search/service_state.h"
#include "os/capture/active_window.h"
#include "os/env.h"
#include "platform/auxiliary_windows/registry.h"
#include "shell/main_thread.h"
#include "shell/window.h"

namespace app::ipc::bodies {
namespace {

namespace fsearch = ::native_runtime::file_search;

// The active window and its owners, read once per question.
class ActiveWindowChain final : public fsearch::ForegroundQuery {
 public:
  // Takes the display name by value. It may be empty of a value when DISPLAY is not set, and it is
  // passed on to the capture call as it is.
  explicit ActiveWindowChain(std::optional<std::string> display) : display_(std::move(display)) {}
  // Reads the chain of windows anew and keeps it for owner_of, which makes no query of its own.
  // Call this first: before it owner_of has nothing to search, and later it answers from the last
  // chain read. An empty chain gives no root.
  std::optional<std::uint64_t> foreground_root() override {
    chain_ = os::capture::active_window_chain(display_, 8);
    if (chain_.empty()) return std::nullopt;
    return chain_.front();
  }
  std::optional<std::uint64_t> owner_of(std::uint64_t window) override {
    // Writing i + 1 < size() instead of i < size() - 1 matters for an empty chain, where the
    // unsigned subtraction would wrap to a huge number. With the chain {30, 20, 10}, the owner of
    // 20 is 10; the last entry 10 and a window outside the chain have none.
    for (std::size_t i = 0; i + 1 < chain_.size(); ++i) {
      if (chain_[i] == window) return chain_[i + 1];
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> display_;
  std::vector<std::uint64_t> chain_;
};

// The search service's view of the application, attached at its first use.
class ShellFileSearchHost final : public fsearch::FileSearchHost {
 public:
  // Holds the application weakly, because the application's own managed state holds this host and
  // a strong pointer would close a ring. The Env is kept as a plain pointer, so it must live as
  // long as the host is asked for it.
  explicit ShellFileSearchHost(shell::AppHandle& app)
      : app_(app.shared_handle()),
        env_(&app.env()),
        windows_(make_search_window_host(app)),
        display_(make_search_display(app)),
        foreground_(app.env().variable("DISPLAY")) {}
  os::Env& env() override { return *env_; }
  // Falls back to the global runtime once the application is gone, so callers get a usable
  // reference in either case.
  base::Runtime& runtime() override {
    auto app = app_.lock();
    return app ? app->runtime() : base::Runtime::global();
  }
  // With the application gone, the answer is the same error text that file_search gives when no
  // state is registered.
  base::Result<std::filesystem::path> app_data_dir() override {
    auto app = app_.lock();
    if (!app) return base::fail("file-search:storage");
    return app->app_data_dir();
  }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override {
    if (auto app = app_.lock())
      base::ignore_result(app->emit_to(label, event, payload_json), "a notice only; a closed window needs none");
  }
  bool run_on_main_thread(std::function<void()> task) override {
    auto app = app_.lock();
    // False means either that the application is gone or that the main thread did not accept the
    // task; the caller cannot tell which. The && keeps a null application from being dereferenced.
    return app && shell::run_on_main_thread(*app, std::move(task)).has_value();
  }
  fsearch::AcceleratedRoad accelerated_road() override {
    namespace accelerator = fsearch::accelerator;
    // The settings are read from the environment on each call, through the same function
    // make_file_search_state uses, so the road and the index control's switch agree on the
    // installation.
    const auto settings = accelerator::switch_settings_from_environment(*env_);
    return accelerator::make_accelerated_road(
        {*env_, {}, accelerator::installed_service_connector(*env_, settings.install,
                                                             accelerator::client_options_from_environment(*env_))});
  }
  fsearch::SearchWindowHost* search_windows() override { return windows_.get(); }
  fsearch::SearchDisplay* search_display() override { return display_.get(); }
  fsearch::ForegroundQuery* foreground() override { return &foreground_; }
  bool primary_button_down() override {
    // If the button state cannot be read, the button counts as not held.
    return os::capture::primary_button_held(env_->variable("DISPLAY")).value_or(false);
  }

 private:
  std::weak_ptr<shell::AppHandle> app_;
  os::Env* env_;
  std::unique_ptr<fsearch::SearchWindowHost> windows_;
  std::unique_ptr<fsearch::SearchDisplay> display_;
  ActiveWindowChain foreground_;
};

fsearch::SearchWindowEvent search_event_of(const shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEventKind::Moved:
      return fsearch::SearchWindowEvent::Moved;
    case shell::WindowEventKind::ScaleFactorChanged:
      return fsearch::SearchWindowEvent::ScaleChanged;
    case shell::WindowEventKind::CloseRequested:
      return fsearch::SearchWindowEvent::CloseRequested;
    case shell::WindowEventKind::Destroyed:
      return fsearch::SearchWindowEvent::Destroyed;
    case shell::WindowEventKind::Focused:
      // Only the loss of focus is an event of its own. A window gaining focus maps to Other, like
      // the kinds not listed here.
      return event.focused ? fsearch::SearchWindowEvent::Other : fsearch::SearchWindowEvent::FocusLost;
    default:
      return fsearch::SearchWindowEvent::Other;
  }
}

// Translates a shell event and hands it to the search service with a set of callbacks; the service
// decides which of them to run. The callbacks hold the bare state pointer, so the state must
// outlive the tasks they spawn.
void on_search_window_event(shell::AppHandle& app, shell::Window& window, const shell::WindowEvent& event) {
  auto* state = file_search_state_of(app);
  if (!state) return;
  fsearch::SearchWindowReactions reactions;
  fsearch::FileSearchHost* host = state->host();
  reactions.primary_button_down = [host] { return host && host->primary_button_down(); };
  reactions.close_menu = [state] {
    // Closing the menu and hiding the windows are spawned on the runtime, so the event handler
    // returns without waiting for them. Withdrawing, below, runs directly in the callback.
    state->host()->runtime().spawn([state] {
      base::ignore_result(fsearch::close_search_menu(*state, std::nullopt),
                          "a window reaction; nobody waits for the answer");
    });
  };
  reactions.hide_all = [state] {
    state->host()->runtime().spawn([state] {
      base::ignore_result(fsearch::hide_search_windows(*state, true), "a window reaction; nobody waits for the answer");
    });
  };
  reactions.withdraw = [state] {
    if (auto* windows = state->host()->search_windows()) fsearch::withdraw_search_windows(*state, *windows);
  };
  // The generation goes through to the spawned check unchanged, as the drag number does below, so
  // the later task knows which focus loss or drag it was started for.
  reactions.check_focus_loss = [state](std::uint64_t generation) {
    fsearch::spawn_focus_loss_check(*state, generation);
  };
  reactions.settle_drag = [state](std::uint64_t drag) { fsearch::spawn_drag_settle(*state, drag); };
  const bool refuse = fsearch::handle_search_window_event(*state, window.label(), search_event_of(event), reactions);
  // The service's answer says whether to refuse the close. Events without a close object have
  // nothing to prevent, hence the second test.
  if (refuse && event.close) event.close->prevent_close();
}

}  // namespace

// Builds the state with its index control and window ports but without a host, since there is no
// application handle here. The host follows in file_search_state_of.
std::shared_ptr<fsearch::FileSearchState> make_file_search_state(const os::Env& env) {
  auto state = std::make_shared<fsearch::FileSearchState>();
  auto control = std::make_shared<fsearch::IndexControl>();
  // The switch reaches the same installation and service the installer uses.
  control->accelerator = fsearch::accelerator::switch_settings_from_environment(env);
  // The control is handed over by move, so its accelerator settings must be filled in before this
  // call.
  fsearch::install_index_control(*state, std::move(control));
  fsearch::install_window_ports(*state);
  return state;
}

fsearch::FileSearchState* file_search_state_of(shell::AppHandle& app) {
  auto* state = app.states().get<fsearch::FileSearchState>();
  // Attaches the host on first use and leaves an existing one in place, so later calls return the
  // same state with the same host. Callers that get a non-null state can therefore rely on host()
  // being set.
  if (state && !state->host()) state->attach_host(std::make_shared<ShellFileSearchHost>(app));
  return state;
}

base::Result<payload::Json> file_search(shell::AppHandle& app, const CallingWindow& window,
                                        const payload::Json& request) {
  auto* state = file_search_state_of(app);
  if (!state) return base::fail("file-search:storage");
  // The label of the calling window goes along with the request, so the service knows which window
  // asked.
  return fsearch::run_file_search_request(*state, window.label(), request);
}

void open_file_search_from_command_line(shell::AppHandle& app) {
  namespace fs = ::native_runtime::file_search;
  // An existing bar is shown, focused and nothing more: the main window stays as it is. Only
  // without a bar does the main window come forward and get the navigation event.
  if (auto bar = app.get_window(fs::kBarLabel)) {
    base::ignore_result(bar->show(), "the bar may be closing; nothing else to do");
    base::ignore_result(bar->set_focus(), "the bar may be closing; nothing else to do");
    return;
  }
  lifecycle::show_main_window(app);
  base::ignore_result(app.emit_to("main", "file-search-navigate", "null"),
                      "the main page may not be loaded yet; it is shown either way");
}

// Does nothing when the state is not registered. Otherwise the window group is registered first
// and the service is set up after it.
void init_file_search(shell::AppHandle& app) {
  auto* state = file_search_state_of(app);
  if (!state) return;
  platform::auxiliary_windows::Entry entry;
  entry.labels = {std::string(fsearch::kBarLabel), std::string(fsearch::kResultsLabel),
                  std::string(fsearch::kMenuLabel)};
  // Suspend and resume belong together: resume passes the token it is given back to the service.
  // Both callbacks keep the bare state pointer, so the state must live as long as the registry may
  // call them.
  entry.suspend = [state] { return fsearch::suspend_search_windows(*state); };
  entry.resume = [state](std::uint64_t token) { fsearch::resume_search_windows(*state, token); };
  platform::auxiliary_windows::register_auxiliary_window(app.states().get<platform::auxiliary_windows::Registry>(),
                                                         std::string(fsearch::kWindowGroup), std::move(entry));
  fsearch::init_file_search(*state);
}

void shutdown_file_search(shell::AppHandle& app) {
  // Uses the same accessor as the other entries, so a service that was never used gets its host
  // here before it is stopped.
  if (auto* state = file_search_state_of(app)) fsearch::shutdown_file_search(*state);
}

void install_file_search_services(::app::services::DesktopServices& services) {
  services.init_file_search = [](shell::AppHandle& app) { init_file_search(app); };
  services.shutdown_file_search = [](shell::AppHandle& app) { shutdown_file_search(app); };
  // This service is assigned without a wrapping lambda; it hands window events to the reactions
  // above.
  services.on_search_window_event = on_search_window_event;
}

}  // namespace app::ipc::bodies
