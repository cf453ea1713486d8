// Bodies of clipboard history; the managed state ClipboardHistoryState over
// the shell, and the start-up, tray and exit services.
#include "app/ipc/bodies/clipboard_history.h"

#include <mutex>

#include "app/ipc/blocking.h"
#include "app/services/services.h"
#include "clipboard_history/entry_points.h"
#include "clipboard_history/errors.h"
#include "clipboard_history/text_copies.h"
#include "os/env.h"
#include "shell/app.h"

PLOVARIX_NOT_BUILT_YET("clipboard_history")

namespace app::ipc::bodies {
namespace {

namespace ch = ::clipboard_history;

constexpr char kMainTray[] = "main-tray";

// Clipboard history's view of the application. The state is made before
// the application runs, so the application is attached at its first use.
class ShellClipboardHost final : public ch::ClipboardHistoryHost {
 public:
  void attach(shell::AppHandle& app) {
    std::lock_guard lock(mutex_);
    if (!app_.lock()) app_ = app.shared_handle();
  }
  std::string identifier() const override {
    auto app = locked();
    return app ? app->info().identifier : shell::AppInfo{}.identifier;
  }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    if (auto app = locked()) (void)app->emit_to(label, event, payload);
  }
  void set_tray_tooltip(std::string_view tooltip) override {
    auto app = locked();
    if (!app) return;
    if (auto tray = app->tray_by_id(kMainTray)) (void)tray->set_tooltip(std::string(tooltip));
  }
  void spawn_blocking(std::function<void()> job) override {
    auto app = locked();
    base::Runtime& runtime = app ? app->runtime() : base::Runtime::global();
    (void)runtime.spawn_blocking(std::move(job));
  }

 private:
  std::shared_ptr<shell::AppHandle> locked() const {
    std::lock_guard lock(mutex_);
    return app_.lock();
  }
  mutable std::mutex mutex_;
  std::weak_ptr<shell::AppHandle> app_;
};

class ShellTrayItem final : public ch::ClipboardTrayItem {
 public:
  explicit ShellTrayItem(shell::TrayCheckItem item) : item_(std::move(item)) {}
  void set_checked(bool checked) override { (void)item_->set_checked(checked); }
  void set_text(std::string text) override { (void)item_->set_text(std::move(text)); }

 private:
  shell::TrayCheckItem item_;
};

}  // namespace

std::shared_ptr<ch::ClipboardHistoryState> make_clipboard_history_state(os::Env& env) {
  return std::make_shared<ch::ClipboardHistoryState>(env, std::make_shared<ShellClipboardHost>());
}

ch::ClipboardHistoryState* clipboard_history_state_of(shell::AppHandle& app) {
  auto* state = app.states().get<ch::ClipboardHistoryState>();
  if (auto* host = state ? dynamic_cast<ShellClipboardHost*>(&state->host()) : nullptr) host->attach(app);
  return state;
}

base::Result<payload::Json> clipboard_history(shell::AppHandle&, const CallingWindow&, const args::ClipboardRequest&) {
  return not_built("clipboard_history");
}

base::Status copy_sensitive_text(const CallingWindow& window, const std::string& text) {
  // The caller is the window the shell bound the sending webview to.
  const std::string label = window.label();
  if (label != ch::kMainWindowLabel || text.size() > ch::kMaxCopiedTextBytes) return ch::fail(ch::kWindowDenied);
  auto app = window.window ? window.window->app() : nullptr;
  auto* state = app ? clipboard_history_state_of(*app) : nullptr;
  if (!state) return ch::fail(ch::kWorkerFailed);
  auto written = run_on_blocking_pool(app->runtime(),
                                      [state, &label, &text] { return ch::copy_sensitive_text(state->writer(), label, text); });
  if (!written) return ch::fail(ch::kWorkerFailed);
  return *written;
}

void install_clipboard_history_services(::app::services::DesktopServices& services) {
  services.resume_clipboard_recording = [](shell::AppHandle& app) {
    if (auto* state = clipboard_history_state_of(app)) ch::resume_clipboard_recording(*state);
  };
  services.clipboard_recording = [](shell::AppHandle& app) {
    auto* state = clipboard_history_state_of(app);
    return state && ch::is_clipboard_recording(*state);
  };
  services.clipboard_tray_status_text = [](shell::AppHandle& app, shell::TrayCheckItem item, std::string lang) {
    if (auto* state = clipboard_history_state_of(app)) {
      ch::clipboard_tray_status_text(*state, std::make_shared<ShellTrayItem>(std::move(item)), std::move(lang));
    }
  };
  services.spawn_clipboard_toggle = [](shell::AppHandle& app) {
    if (auto* state = clipboard_history_state_of(app)) ch::spawn_clipboard_toggle(*state);
  };
  services.stop_clipboard_history = [](shell::AppHandle& app) {
    if (auto* state = clipboard_history_state_of(app)) ch::finish_clipboard_history_shutdown(*state);
  };
}

}  // namespace app::ipc::bodies
