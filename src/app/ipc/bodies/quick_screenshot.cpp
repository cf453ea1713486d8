// Bodies of quick screenshot: quick_screenshot, quick_screenshot_image; the
// managed state ScreenshotState, and the shell as quick screenshot sees it.
#include "app/ipc/bodies/quick_screenshot.h"

#include <mutex>
#include <thread>

#include "app/ipc/bodies/clipboard_history.h"
#include "app/ipc/bodies/shortcut_wiring.h"
#include "app/ipc/bodies/vision_models.h"
#include "app/lifecycle/main_window.h"
#include "app/services/services.h"
#include "app/window_chrome/window_chrome.h"
#include "base/runtime.h"
#include "clipboard_history/clipboard_writer.h"
#include "clipboard_history/entry_points.h"
#include "clipboard_history/errors.h"
#include "clipboard_history/text_copies.h"
#include "native_runtime/core/file_commands/open_url.h"
#include "native_runtime/quick_screenshot/dispatch.h"
#include "native_runtime/quick_screenshot/errors.h"
#include "native_runtime/quick_screenshot/history_menu.h"
#include "native_runtime/quick_screenshot/history_requests.h"
#include "native_runtime/quick_screenshot/history_window.h"
#include "native_runtime/quick_screenshot/session.h"
#include "native_runtime/quick_screenshot/shortcut.h"
#include "native_runtime/quick_screenshot/state.h"
#include "native_runtime/quick_screenshot/text_recognition.h"
#include "native_runtime/quick_screenshot/viewers.h"
#include "native_runtime/quick_screenshot/windows.h"
#include "os/capture/active_window.h"
#include "os/capture/compositor.h"
#include "os/capture/input_shape.h"
#include "os/capture/pointer.h"
#include "os/env.h"
#include "os/session.h"
#include "platform/auxiliary_windows/registry.h"
#include "shell/main_thread.h"
#include "shell/native_window.h"
#include "shell/window.h"

namespace native_runtime::quick_screenshot {
namespace {

// A shell window. Positions and sizes are physical here; the shell takes
// logical ones.
class ShellScreenshotWindow final : public ScreenshotWindow {
 public:
  // The label is read through window_, not through the parameter, which has already been moved
  // from. That works because window_ is declared before label_ and so is initialized first. The
  // pointer must not be null.
  explicit ShellScreenshotWindow(std::shared_ptr<shell::Window> window)
      : window_(std::move(window)), label_(window_->label()) {}
  const std::string& label() const override { return label_; }
  base::Result<bool> is_visible() const override { return window_->is_visible(); }
  base::Result<bool> is_minimized() const override { return window_->is_minimized(); }
  base::Status show() override { return window_->show(); }
  base::Status set_focus() override { return window_->set_focus(); }
  // Divides physical pixels by the scale: at 1.5, x 300 and width 1920 become 200 and 1280. The
  // scale is read once, before the move, so position and size use the same factor even if the move
  // lands on a monitor with another one. If the move fails, the size is left alone.
  base::Status set_bounds(const Rect& bounds) override {
    const double scale = scale_factor_or_one();
    if (auto moved = window_->set_position(shell::LogicalPosition{bounds.x / scale, bounds.y / scale}); !moved) {
      return moved;
    }
    return window_->set_size(shell::LogicalSize{bounds.width / scale, bounds.height / scale});
  }
  base::Status set_position(std::int32_t x, std::int32_t y) override {
    const double scale = scale_factor_or_one();
    return window_->set_position(shell::LogicalPosition{x / scale, y / scale});
  }
  // Our screenshot windows have no frame: the client area starts at the
  // outer position.
  base::Result<std::pair<double, double>> inner_position() override {
    auto position = window_->outer_position();
    if (!position) return base::fail(position.error());
    const double scale = scale_factor_or_one();
    // The reverse of set_position: a logical 200 at scale 1.5 is reported as 300 physical pixels.
    return std::pair<double, double>(position->x * scale, position->y * scale);
  }
  base::Result<std::pair<double, double>> inner_size() override {
    auto size = window_->inner_size();
    if (!size) return base::fail(size.error());
    const double scale = scale_factor_or_one();
    return std::pair<double, double>(size->width * scale, size->height * scale);
  }
  base::Result<double> scale_factor() override { return window_->scale_factor(); }
  // Lets pointer input pass through the window by clearing its input shape. The route depends on
  // the session: under Wayland the native window does it itself, otherwise it is done through the
  // X display and the window handle.
  base::Status ignore_mouse() override {
    auto native = window_->native_window();
    if (!native) return base::fail(native.error());
    auto app = window_->app();
    if (app && os::session_kind(app->env()) == os::SessionKind::Wayland) return (*native)->clear_input_shape();
    // The test for a missing app must come first, because the second operand reads its
    // environment. An app that is already gone therefore ends in the error below.
    if (!app || !os::capture::clear_input_shape(app->env().variable("DISPLAY"), (*native)->handle())) {
      return base::fail("the input shape cannot be cleared");
    }
    return base::ok();
  }
  std::shared_ptr<platform::window_visibility::VisibilityWindow> visibility() override {
    return app::window_chrome::visibility_window(window_);
  }

 private:
  // A failed query, zero, a negative value or NaN all give 1.0, because each fails the "> 0" test
  // or the check before it. The setters divide by this result, so it must never be zero.
  double scale_factor_or_one() const {
    auto scale = window_->scale_factor();
    return scale && *scale > 0 ? *scale : 1.0;
  }
  std::shared_ptr<shell::Window> window_;
  std::string label_;
};

// Declared ahead of the class because capture_handler needs it, and the class constructor in turn
// needs capture_handler. The definition has to follow the class, since converting to the base
// pointer requires the complete type.
ScreenshotHost* host_of(shell::AppHandle& app);

// A press starts the capture flow in a task of its own; the key handler
// returns at once.
shortcuts::ShortcutHandler capture_handler(shell::AppHandle& app) {
  // A weak handle keeps a registered handler from holding the application alive. It is locked
  // twice, once at the key press and again inside the task, because the application may go away
  // between the two.
  std::weak_ptr<shell::AppHandle> weak = app.shared_handle();
  return capture_key_handler([weak] {
    auto owner = weak.lock();
    if (!owner) return;
    owner->runtime().spawn([weak] {
      auto app = weak.lock();
      auto* state = app ? app->states().get<ScreenshotState>() : nullptr;
      // The host is looked up here, when the task runs, and not when the handler is made: the
      // handler is also built inside the host's own constructor, where the host does not exist
      // yet.
      if (state) run_capture_from_shortcut(*state, *host_of(*app));
    });
  });
}

class ShellScreenshotHost final : public ScreenshotHost {
 public:
  // Members are initialized in the order of their declaration, not of this list. shortcuts_ must
  // stay declared before history_requests_, which is handed a reference to it. The host also keeps
  // a plain reference to the application and so must not outlive it.
  explicit ShellScreenshotHost(shell::AppHandle& app)
      : app_(app),
        source_(make_capture_source(app.env())),
        wayland_(os::session_kind(app.env()) == os::SessionKind::Wayland),
        recognition_(app::ipc::bodies::make_text_recognition(app)),
        shortcuts_(app),
        history_requests_(HistoryAccess{shortcuts_, capture_handler(app), [&app](auto work) {
                                             // Two results are nested here: the outer one tells
                                             // whether the work could run on the main thread, the
                                             // inner one is the work's own answer. They are
                                             // flattened so that the caller sees a single error
                                             // path.
                                             auto answer = shell::run_on_main_thread(app, std::move(work));
                                             if (!answer) return base::Result<payload::Json>(base::fail(answer.error()));
                                             return std::move(*answer);
                                           }}) {}

  os::Env& env() override { return app_.env(); }
  base::Runtime& runtime() override { return app_.runtime(); }

  std::shared_ptr<ScreenshotWindow> window(std::string_view label) override {
    auto window = app_.get_window(label);
    if (!window) return nullptr;
    // Each call makes a new wrapper around the shell window, so two lookups of one label give
    // different pointers. Compare labels to tell windows apart, not pointers.
    return std::make_shared<ShellScreenshotWindow>(std::move(window));
  }
  std::vector<std::string> window_labels() override {
    std::vector<std::string> labels;
    for (const auto& window : app_.windows()) labels.push_back(window->label());
    return labels;
  }
  base::Result<std::shared_ptr<ScreenshotWindow>> build_window(const ScreenshotWindowSpec& spec) override {
    shell::WindowOptions options;
    options.label = spec.label;
    options.url = std::string(kScreenshotPage) + spec.role;
    options.title = std::string(kScreenshotTitle);
    // The window starts hidden whatever the spec says; it appears only after a later show(), which
    // leaves time to place it first.
    options.visible = false;
    options.focus = spec.focus;
    options.decorations = spec.decorations;
    options.skip_taskbar = spec.skip_taskbar;
    options.shadow = spec.shadow;
    options.resizable = spec.resizable;
    options.always_on_top = spec.always_on_top;
    options.transparent = spec.transparent;
    options.overlay = spec.overlay == ScreenshotWindowSpec::Overlay::Cover ? shell::WindowOptions::Overlay::Cover
                                                                           : shell::WindowOptions::Overlay::Float;
    options.data_folder = std::string(kScreenshotDataFolder);
    // Sizes and position of the spec go to the shell as logical values without any scaling, unlike
    // in set_bounds: a position of 300 stays 300 here, where set_bounds at scale 1.5 would pass
    // 200.
    if (spec.inner_size) options.inner_size = shell::LogicalSize{spec.inner_size->width, spec.inner_size->height};
    if (spec.min_inner_size) {
      options.min_inner_size = shell::LogicalSize{spec.min_inner_size->width, spec.min_inner_size->height};
    }
    if (spec.position) options.position = shell::LogicalPosition{double(spec.position->x), double(spec.position->y)};
    auto window = app_.create_window(options);
    if (!window) return base::fail(window.error());
    return std::shared_ptr<ScreenshotWindow>(std::make_shared<ShellScreenshotWindow>(std::move(*window)));
  }
  std::shared_ptr<platform::window_visibility::WindowLookup> window_lookup() override {
    return app::window_chrome::window_lookup(app_.shared_handle());
  }
  base::Status emit(std::optional<std::string_view> label, std::string_view event,
                    std::string_view payload_json) override {
    // With a label only that target is addressed; without one the event goes out through the
    // application-wide emit.
    return label ? app_.emit_to(*label, event, payload_json) : app_.emit(event, payload_json);
  }
  base::Result<std::vector<MonitorArea>> monitors() override {
    // Every monitor of the display, in its order, whether or not a window of
    // ours is on it.
    auto listed = app_.monitors();
    if (!listed) return base::fail(listed.error());
    std::vector<MonitorArea> areas;
    for (const auto& m : *listed) areas.push_back({m.bounds, m.work_area, m.scale_factor});
    // An empty list is turned into an error, so a successful answer holds at least one monitor and
    // callers may take the first.
    if (areas.empty()) return fail(kWindowFailed);
    return areas;
  }
  base::Result<MonitorArea> primary_monitor() override {
    // The shell names the primary monitor through a window.
    auto windows = app_.windows();
    if (windows.empty()) return fail(kWindowFailed);
    // Two levels are checked below: the query itself may fail, and it may succeed yet name no
    // primary monitor. Both must be ruled out before the inner value is read.
    auto primary = windows.front()->primary_monitor();
    if (!primary) return base::fail(primary.error());
    if (!*primary) return fail(kWindowFailed);
    return MonitorArea{(*primary)->bounds, (*primary)->work_area, (*primary)->scale_factor};
  }
  void run_later(std::chrono::milliseconds delay, LaterTask task) override;
  CaptureSource& capture_source() override { return *source_; }
  // Blocks the calling thread for a fixed time, whatever duration is passed in: 50 ms under
  // Wayland, 17 ms or nothing under X. At 60 Hz a frame lasts about 16.7 ms, so these waits cover
  // about three frames and one.
  SettleOutcome settle_display(std::chrono::milliseconds) override {
    // A Wayland compositor always composites: the hidden windows are gone
    // from the frame after the next one or two.
    if (wayland_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return SettleOutcome::Settled;
    }
    auto composited = os::capture::compositing_manager_running(app_.env().variable("DISPLAY"));
    // No answer is different from "no compositor": the first means the display could not be asked
    // and fails, the second needs no wait and counts as settled.
    if (!composited) return SettleOutcome::Failed;
    // Without a compositor the server draws at once; with one, give it a frame.
    if (*composited) std::this_thread::sleep_for(std::chrono::milliseconds(17));
    return SettleOutcome::Settled;
  }
  base::Result<std::pair<double, double>> cursor_position() override {
    // Wayland tells a program where the pointer is only over its own windows.
    if (wayland_) return fail(kWindowFailed);
    auto pointer = os::capture::pointer_position(app_.env().variable("DISPLAY"));
    if (!pointer) return fail(kWindowFailed);
    return std::pair<double, double>(pointer->x, pointer->y);
  }
  // An unknown button state counts as released. Code that waits for the release then goes on
  // instead of waiting forever, under Wayland as well as after a failed query.
  bool left_button_down() override {
    if (wayland_) return false;
    return os::capture::primary_button_held(app_.env().variable("DISPLAY")).value_or(false);
  }
  base::Status write_clipboard_image(const std::vector<std::uint8_t>& png, std::uint32_t width,
                                     std::uint32_t height) override {
    // The clipboard history's state is looked up at each call and may be absent. The two methods
    // below do the same, so all three answer with the same error instead of following a null
    // pointer.
    auto* clipboard = app::ipc::bodies::clipboard_history_state_of(app_);
    if (!clipboard) return base::fail(std::string(clipboard_history::kWorkerFailed));
    return clipboard_history::write_clipboard_content(clipboard->writer(), clipboard_history::Image{png, width, height},
                                                      {});
  }
  base::Status copy_text(std::string text) override {
    auto* clipboard = app::ipc::bodies::clipboard_history_state_of(app_);
    if (!clipboard) return base::fail(std::string(clipboard_history::kWorkerFailed));
    return clipboard_history::copy_screenshot_text(clipboard->writer(), std::move(text));
  }
  base::Status record_in_history(std::vector<std::uint8_t> png, std::uint32_t width, std::uint32_t height) override {
    auto* clipboard = app::ipc::bodies::clipboard_history_state_of(app_);
    if (!clipboard) return base::fail(std::string(clipboard_history::kWorkerFailed));
    return clipboard_history::record_screenshot_in_history(*clipboard, std::move(png), width, height);
  }
  base::Result<payload::Json> recognize_text(const std::vector<std::uint8_t>& png, std::string_view caller,
                                             const std::string& source) override {
    return recognition_->run(png, caller, source);
  }
  void cancel_window_ocr_requests(std::string_view label) override { recognition_->cancel_window_requests(label); }
  HistoryActions& history_actions() override { return history_requests_; }
  shortcuts::ShortcutService& shortcut_service() { return shortcuts_; }
  std::vector<platform::auxiliary_windows::Suspended> suspend_auxiliary_windows() override {
    return platform::auxiliary_windows::suspend_auxiliary_windows(
        app_.states().get<platform::auxiliary_windows::Registry>());
  }
  void show_main_window() override { app::lifecycle::show_main_window(app_); }
  bool clipboard_recording() override { return app::services::services_of(app_).clipboard_recording(app_); }
  base::Status open_url(const std::string& url) override {
    return core::file_commands::open_url(app_.env(), url);
  }

 private:
  shell::AppHandle& app_;
  std::unique_ptr<CaptureSource> source_;
  bool wayland_;
  std::unique_ptr<TextRecognition> recognition_;
  app::ipc::bodies::ShellShortcutService shortcuts_;
  HistoryRequests history_requests_;
};

// One host per application, kept with its wiring: the readiness watchdog
// holds it beyond the call that started the session.
struct HostHolder {
  std::mutex mutex;
  // Filled on the first request by shell_host_of; the raw pointers that function gives out stay
  // valid only as long as this owner keeps the host.
  std::shared_ptr<ShellScreenshotHost> host;
};

// Finds the host or creates it on first use. The lock covers both the holder and the host, so two
// threads asking at once get the same one. The mutex is not recursive: nothing in the host's
// constructor may call this function or host_of on the same thread, or it would deadlock.
ShellScreenshotHost* shell_host_of(shell::AppHandle& app) {
  static std::mutex creation;
  std::lock_guard lock(creation);
  auto* holder = app.services().get<HostHolder>();
  if (!holder) {
    app.services().manage(std::make_shared<HostHolder>(), "ScreenshotHost");
    // Read back from the services instead of keeping the pointer just made, so that the code below
    // uses the registered holder.
    holder = app.services().get<HostHolder>();
  }
  if (!holder->host) holder->host = std::make_shared<ShellScreenshotHost>(app);
  return holder->host.get();
}

ScreenshotHost* host_of(shell::AppHandle& app) { return shell_host_of(app); }

// The timer holds only a weak handle. State and host are looked up when it fires, so a delay that
// ends after the application is gone, or without a managed state, drops the task silently.
void ShellScreenshotHost::run_later(std::chrono::milliseconds delay, LaterTask task) {
  std::weak_ptr<shell::AppHandle> weak = app_.shared_handle();
  app_.env().schedule_after(delay, [weak, task = std::move(task)] {
    auto app = weak.lock();
    auto* state = app ? app->states().get<ScreenshotState>() : nullptr;
    if (state) task(*state, *host_of(*app));
  });
}

}  // namespace
}  // namespace native_runtime::quick_screenshot

namespace app::ipc::bodies {
namespace {

namespace qs = ::native_runtime::quick_screenshot;
using qs::host_of;

}  // namespace

std::shared_ptr<qs::ScreenshotState> make_screenshot_state() { return std::make_shared<qs::ScreenshotState>(); }

base::Result<payload::Json> quick_screenshot(shell::AppHandle& app, const CallingWindow& window,
                                             const payload::Json& request) {
  auto* state = app.states().get<qs::ScreenshotState>();
  if (!state) return qs::fail(qs::kWindowFailed);
  // The caller is the window the shell bound the sending webview to.
  return qs::quick_screenshot(*state, *host_of(app), window.label(), request);
}

base::Result<BinaryAnswer> quick_screenshot_image(shell::AppHandle& app, const CallingWindow& window,
                                                  std::uint64_t session) {
  auto* state = app.states().get<qs::ScreenshotState>();
  if (!state) return qs::fail(qs::kWindowFailed);
  auto bytes = qs::quick_screenshot_image(*state, *host_of(app), window.label(), session);
  if (!bytes) return base::fail(bytes.error());
  // The bytes are moved into a binary answer and so do not pass through JSON, unlike the answer of
  // quick_screenshot above.
  return BinaryAnswer{std::move(*bytes)};
}

base::Status pin_clipboard_image(shell::AppHandle& app, std::vector<std::uint8_t> png) {
  auto* state = app.states().get<qs::ScreenshotState>();
  if (!state) return qs::fail(qs::kWindowFailed);
  return qs::pin_clipboard_image(*state, *host_of(app), std::move(png));
}

void init_capture_shortcut(shell::AppHandle& app) {
  auto* state = app.states().get<qs::ScreenshotState>();
  if (!state) return;
  // Goes through shell_host_of because shortcut_service() belongs to the concrete class and is not
  // part of the ScreenshotHost interface that host_of returns.
  qs::init_screenshot_state(*state, app.env(), qs::shell_host_of(app)->shortcut_service(), qs::capture_handler(app));
}

// Only queues the capture and returns at once, so a failure does not reach the caller. The task
// locks the handle itself and does nothing if the application or its state is gone.
void start_capture_from_command_line(shell::AppHandle& app) {
  std::weak_ptr<shell::AppHandle> weak = app.shared_handle();
  app.runtime().spawn([weak] {
    auto owner = weak.lock();
    auto* state = owner ? owner->states().get<qs::ScreenshotState>() : nullptr;
    if (state) qs::run_capture_from_shortcut(*state, *host_of(*owner));
  });
}

void finish_open_screenshot_capture(shell::AppHandle& app) {
  if (auto* state = app.states().get<qs::ScreenshotState>()) qs::finish_screenshot_capture(*state, *host_of(app), std::nullopt);
}

base::Status verify_screenshot_session(shell::AppHandle& app, const payload::Json& request) {
  auto* state = app.states().get<qs::ScreenshotState>();
  // Without a managed state no capture can be open, so the answer is the same as for an outdated
  // session, not the window error used by the neighbouring functions.
  if (!state) return qs::fail(qs::kExpired);
  return qs::verify_screenshot_session(*state, request);
}

base::Status remove_capture_shortcut(shell::AppHandle& app) {
  auto* state = app.states().get<qs::ScreenshotState>();
  if (!state) return qs::fail(qs::kWindowFailed);
  // Removal uses the registering call with an empty shortcut in place of a key combination.
  // Registration and removal thus share one path through the same shortcut service.
  return qs::register_screenshot_shortcut(*state, qs::shell_host_of(app)->shortcut_service(), std::nullopt,
                                          qs::capture_handler(app));
}

namespace {

// Work that waits for windows runs off the main thread.
void spawn_screenshot_task(shell::AppHandle& app, std::function<void(qs::ScreenshotState&, qs::ScreenshotHost&)> task) {
  // The task receives state and host as references that are looked up inside the spawned work. The
  // locked owner lives until the task returns, which keeps the application there for the whole
  // run. If it is already gone, the task is dropped without a report.
  std::weak_ptr<shell::AppHandle> weak = app.shared_handle();
  app.runtime().spawn([weak, task = std::move(task)] {
    auto owner = weak.lock();
    auto* state = owner ? owner->states().get<qs::ScreenshotState>() : nullptr;
    if (state) task(*state, *host_of(*owner));
  });
}

// A drag (or any move but our own slide) is followed by a snap back inside
// the monitor; it waits for the button in a thread of its own.
void start_history_snap(shell::AppHandle& app) {
  auto* state = app.states().get<qs::ScreenshotState>();
  // The window's own slide also produces move events. Without this test each step of the slide
  // would start another snap.
  if (!state || state->history_animating) return;
  // Each accepted move takes a new number, and its worker carries that number along. If the
  // counter stands at 7, the first move carries 8 and the next 9, so the worker with 8 can be
  // recognized as outdated while a drag is still sending events.
  const std::uint64_t generation = ++state->history_move_generation;
  std::weak_ptr<shell::AppHandle> weak = app.shared_handle();
  (void)app.runtime().spawn_blocking([weak, generation] {
    auto owner = weak.lock();
    auto* state = owner ? owner->states().get<qs::ScreenshotState>() : nullptr;
    if (state) qs::snap_history_window(*state, *host_of(*owner), generation);
  });
}

void on_history_window_event(shell::AppHandle& app, shell::Window& window, const shell::WindowEvent& event) {
  // Only the menu is told apart by its label; any other window that reaches this handler is
  // treated as the history window.
  const bool menu = window.label() == qs::kHistoryMenuLabel;
  if (event.kind == shell::WindowEventKind::Moved) {
    if (!menu) start_history_snap(app);
    // Moves end here for both windows: the menu is never snapped, and a move must not reach the
    // close and focus cases below.
    return;
  }
  if (event.kind == shell::WindowEventKind::CloseRequested && event.close) {
    // The close has to be refused now, while the event is being handled; the spawned task runs
    // later, when a refusal would come too late. The task then does the closing or hiding in the
    // application's own way.
    event.close->prevent_close();
    if (menu) {
      spawn_screenshot_task(app, [](qs::ScreenshotState& state, qs::ScreenshotHost& host) {
        qs::close_history_menu(state, host, false);
      });
    } else {
      spawn_screenshot_task(app, [](qs::ScreenshotState& state, qs::ScreenshotHost& host) {
        base::ignore_result(qs::hide_screenshot_history(state, host, true),
                            "a window reaction; nobody waits for the answer");
      });
    }
  } else if (event.kind == shell::WindowEventKind::Focused && !event.focused && menu) {
    // A failed query counts as not visible.
    if (auto visible = window.is_visible(); visible && *visible) {
      // Reached only when the menu lost the focus while still visible, so a menu that is already
      // hidden starts no further dismissal.
      spawn_screenshot_task(app, [](qs::ScreenshotState& state, qs::ScreenshotHost& host) {
        qs::dismiss_history_menu_on_blur(state, host);
      });
    }
  }
}

}  // namespace

// Fills the hooks through which the desktop services reach this code. The lambdas capture nothing
// and get the application as an argument at each call, so they can be installed before any window
// or state exists.
void install_quick_screenshot_services(::app::services::DesktopServices& services) {
  services.init_screenshot_state = [](shell::AppHandle& app) { init_capture_shortcut(app); };
  // The tray's item stands for the shortcut: the same flow, its failure told
  // to every window.
  services.spawn_screenshot_capture = [](shell::AppHandle& app) {
    spawn_screenshot_task(app, [](qs::ScreenshotState& state, qs::ScreenshotHost& host) {
      qs::run_capture_from_shortcut(state, host);
    });
  };
  services.on_screenshot_window_event = on_history_window_event;
  // Runs directly in the caller, unlike the capture and close reactions, which are spawned as
  // tasks. The label is passed instead of a window, since the window is already destroyed.
  services.on_screenshot_window_destroyed = [](shell::AppHandle& app, const std::string& label) {
    if (auto* state = app.states().get<qs::ScreenshotState>()) {
      qs::on_screenshot_window_destroyed(*state, *host_of(app), label);
    }
  };
}

}  // namespace app::ipc::bodies
