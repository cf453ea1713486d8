// Bodies of clipboard history; the managed state ClipboardHistoryState over
// the shell, and the start-up, tray and exit services.
#include "app/ipc/bodies/clipboard_history.h"

#include <future>
#include <mutex>

#include "app/ipc/blocking.h"
#include "app/ipc/bodies/quick_screenshot.h"
#include "app/services/services.h"
#include "clipboard_history/drag.h"
#include "clipboard_history/entry_points.h"
#include "clipboard_history/errors.h"
#include "clipboard_history/request_handler.h"
#include "clipboard_history/text_copies.h"
#include "native_runtime/core/protected_key/protected_data.h"
#include "os/env.h"
#include "shell/app.h"
#include "shell/window.h"

namespace app::ipc::bodies {
namespace {

namespace ch = ::clipboard_history;
namespace protected_key = ::native_runtime::core::protected_key;

// Must equal the id the tray was registered under; otherwise the lookup finds nothing and the
// tooltip is silently left alone.
constexpr char kMainTray[] = "main-tray";

// Clipboard history's view of the application. The state is made before
// the application runs, so the application is attached at its first use.
class ShellClipboardHost final : public ch::ClipboardHistoryHost {
 public:
  // Repeated calls are harmless: the handle is replaced only when none is set or the earlier
  // application is gone.
  void attach(shell::AppHandle& app) {
    std::lock_guard lock(mutex_);
    if (!app_.lock()) app_ = app.shared_handle();
  }
  std::string identifier() const override {
    auto app = locked();
    // Without a live application the identifier of a default-constructed AppInfo is used, so
    // callers still get a string.
    return app ? app->info().identifier : shell::AppInfo{}.identifier;
  }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    if (auto app = locked())
      base::ignore_result(app->emit_to(label, event, payload), "a notice only; a closed window needs none");
  }
  void set_tray_tooltip(std::string_view tooltip) override {
    auto app = locked();
    if (!app) return;
    if (auto tray = app->tray_by_id(kMainTray))
      base::ignore_result(tray->set_tooltip(std::string(tooltip)), "tray decoration only");
  }
  // Falls back to the global runtime when no application is attached, so the job can still be
  // queued. Nobody waits for it here, and its outcome is dropped.
  void spawn_blocking(std::function<void()> job) override {
    auto app = locked();
    base::Runtime& runtime = app ? app->runtime() : base::Runtime::global();
    (void)runtime.spawn_blocking(std::move(job));
  }
  // A history image opened in a screenshot viewer.
  base::Status pin(std::vector<std::uint8_t> png) {
    auto app = locked();
    if (!app) return base::fail(std::string(ch::kPinUnavailable));
    return pin_clipboard_image(*app, std::move(png));
  }

 private:
  // Trades the weak handle for a strong one under the mutex and releases the mutex on return.
  // Callers therefore use the application without holding the lock, while their copy keeps the
  // handle alive for the length of the call. The result is null before attach or after the
  // application has ended.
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
  void set_checked(bool checked) override { base::ignore_result(item_->set_checked(checked), "tray decoration only"); }
  void set_text(std::string text) override {
    base::ignore_result(item_->set_text(std::move(text)), "tray decoration only");
  }

 private:
  shell::TrayCheckItem item_;
};

// A drag out of the calling window, over the shell's drag source.
class ShellDragWindow final : public ch::ClipboardDragWindow {
 public:
  explicit ShellDragWindow(std::shared_ptr<shell::Window> window) : window_(std::move(window)) {}

  // An absent window and a failed query both count as a released button, so only a definite yes
  // reports the button as down.
  bool left_button_down() override {
    if (!window_) return false;
    auto down = window_->primary_button_down();
    return down && *down;
  }

  // Turns the shell's callback into a blocking call: the bool passed to the callback becomes the
  // returned value. A promise accepts one value, so the callback may deliver only one answer. A
  // missing window or a drag that cannot begin fails at once.
  base::Result<bool> run_drag(const ch::DragData& data) override {
    if (!window_) return ch::fail(ch::kDragFailed);
    auto copied = std::make_shared<std::promise<bool>>();
    auto answer = copied->get_future();
    auto begun = window_->begin_drag_out(shell::DragOutOffer{data.targets, data.bytes},
                                         [copied](bool accepted) { copied->set_value(accepted); });
    if (!begun) return ch::fail(ch::kDragFailed);
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return ch::fail(ch::kDragFailed);  // the drag ended without an answer
    }
  }

 private:
  std::shared_ptr<shell::Window> window_;
};

// The history key is protected with the program's one protect/unprotect
// operation, bound to the current user.
class UserKeyProtection final : public ch::KeyProtection {
 public:
  // Uses the same transform as unprotect with the opposite direction, so the two must stay a
  // matching pair or stored keys can no longer be read.
  base::Result<os::SecretBytes> protect(const os::Env& env, std::span<const std::uint8_t> bytes) const override {
    return protected_key::dpapi_transform(env, bytes, protected_key::ProtectDirection::Protect);
  }
  base::Result<os::SecretBytes> unprotect(const os::Env& env, std::span<const std::uint8_t> blob) const override {
    return protected_key::dpapi_transform(env, blob, protected_key::ProtectDirection::Unprotect);
  }
};

}  // namespace

// Builds the state around a host that has no application yet; clipboard_history_state_of attaches
// it later. The image pinner holds the host weakly, so it does not prolong the host's life, and it
// answers kPinUnavailable once the host is gone.
std::shared_ptr<ch::ClipboardHistoryState> make_clipboard_history_state(os::Env& env) {
  auto host = std::make_shared<ShellClipboardHost>();
  auto state =
      std::make_shared<ch::ClipboardHistoryState>(env, host, std::make_shared<const UserKeyProtection>());
  state->set_image_pinner([weak = std::weak_ptr<ShellClipboardHost>(host)](std::vector<std::uint8_t> png) {
    auto host = weak.lock();
    // The failure is wrapped in base::Status explicitly so that both branches of the conditional
    // have the same type.
    return host ? host->pin(std::move(png)) : base::Status(base::fail(std::string(ch::kPinUnavailable)));
  });
  return state;
}

// The other functions here reach the state through this lookup, because it also attaches the
// application to the host. Reading the state registry directly could leave the host detached, and
// its notices and tooltips would then go nowhere. A host of another type is left untouched, and an
// unregistered state gives null.
ch::ClipboardHistoryState* clipboard_history_state_of(shell::AppHandle& app) {
  auto* state = app.states().get<ch::ClipboardHistoryState>();
  if (auto* host = state ? dynamic_cast<ShellClipboardHost*>(&state->host()) : nullptr) host->attach(app);
  return state;
}

// Parsing comes first because admission depends on which request was made, and admission comes
// before the state lookup, so a refused window learns nothing about the state. Parse and admission
// errors are passed on as they are.
base::Result<payload::Json> invoke_clipboard_history(shell::AppHandle& app, const CallingWindow& window,
                                                     const payload::Json& value) {
  auto request = ch::parse_clipboard_request(value);
  if (!request) return std::unexpected(request.error());
  // The label is the shell's binding of the sending webview, not a request value.
  auto kind = ch::admit_clipboard_request(window.label(), *request);
  if (!kind) return std::unexpected(kind.error());
  auto* state = clipboard_history_state_of(app);
  if (!state) return ch::fail(ch::kWorkerFailed);
  // A drag is handled before the pool job because it needs the calling window. The ShellDragWindow
  // lives on this stack frame, so run_clipboard_drag must be finished with it on return.
  if (const auto* drag = std::get_if<ch::request::Drag>(&*request)) {
    ShellDragWindow drag_window(window.window);
    return ch::run_clipboard_drag(*state, drag_window, drag->collection, drag->id);
  }
  // The request is moved into the job and must not be read afterwards. Inside the job, window is
  // the admitted kind and not the CallingWindow parameter.
  auto answer = run_on_blocking_pool(app.runtime(), [state, request = std::move(*request), window = *kind] {
    return ch::run_clipboard_request(*state, request, window);
  });
  // Only a faulted or cancelled job is replaced by kWorkerFailed; an error from the request itself
  // is inside the answer and returned by the next line.
  if (!answer) return ch::fail(ch::kWorkerFailed);
  return std::move(*answer);
}

// Unwraps the JSON value from the typed argument record, so this entry and
// invoke_clipboard_history share one path.
base::Result<payload::Json> clipboard_history(shell::AppHandle& app, const CallingWindow& window,
                                              const args::ClipboardRequest& request) {
  return invoke_clipboard_history(app, window, request.value);
}

base::Status copy_sensitive_text(const CallingWindow& window, const std::string& text) {
  // The caller is the window the shell bound the sending webview to.
  const std::string label = window.label();
  // The limit counts bytes, not characters, and a text of exactly kMaxCopiedTextBytes still
  // passes. Wrong window and oversized text give the same error.
  if (label != ch::kMainWindowLabel || text.size() > ch::kMaxCopiedTextBytes) return ch::fail(ch::kWindowDenied);
  // The window pointer may be null, and the application is needed both for the state and for its
  // runtime, so each step falls through to the one check below.
  auto app = window.window ? window.window->app() : nullptr;
  auto* state = app ? clipboard_history_state_of(*app) : nullptr;
  if (!state) return ch::fail(ch::kWorkerFailed);
  // label and text are captured by reference, which holds only because the call waits for the job.
  // Copy them if this ever stops waiting.
  auto written = run_on_blocking_pool(app->runtime(),
                                      [state, &label, &text] { return ch::copy_sensitive_text(state->writer(), label, text); });
  if (!written) return ch::fail(ch::kWorkerFailed);
  return *written;
}

// The hooks capture nothing and look the state up at each call, so they can be installed before
// the state is registered. Going through clipboard_history_state_of also attaches the application
// on whichever hook runs first.
void install_clipboard_history_services(::app::services::DesktopServices& services) {
  services.resume_clipboard_recording = [](shell::AppHandle& app) {
    if (auto* state = clipboard_history_state_of(app)) ch::resume_clipboard_recording(*state);
  };
  services.clipboard_recording = [](shell::AppHandle& app) {
    auto* state = clipboard_history_state_of(app);
    // An unregistered state reads as not recording.
    return state && ch::is_clipboard_recording(*state);
  };
  services.clipboard_tray_status_text = [](shell::AppHandle& app, shell::TrayCheckItem item, std::string lang) {
    if (auto* state = clipboard_history_state_of(app)) {
      // The shell's item is wrapped so that clipboard history can update it later without knowing
      // shell types; shared ownership lets it keep the wrapper after this call.
      ch::clipboard_tray_status_text(*state, std::make_shared<ShellTrayItem>(std::move(item)), std::move(lang));
    }
  };
  services.spawn_clipboard_toggle = [](shell::AppHandle& app) {
    if (auto* state = clipboard_history_state_of(app)) ch::spawn_clipboard_toggle(*state);
  };
  services.stop_clipboard_history = [](shell::AppHandle& app) {
    // Without a registered state there is nothing to stop, and the exit continues.
    if (auto* state = clipboard_history_state_of(app)) ch::finish_clipboard_history_shutdown(*state);
  };
}

}  // namespace app::ipc::bodies
