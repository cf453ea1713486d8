// Bodies of the screen colour picker and its shortcut: open_screen_color_picker, close_screen_color_picker,
// screen_color_sample, screen_picker_bounds, get_screen_picker_shortcut, set_screen_picker_shortcut; the managed
// state ScreenPickerShortcutState, and the shell's windows as the picker drives them.
#include "native_runtime/core/screen_picker/overlay.h"
#include "native_runtime/core/screen_picker/picker_shortcut.h"
#include "native_runtime/core/screen_picker/screen.h"

#include "app/ipc/bodies/desktop_services.h"
#include "app/ipc/bodies/shortcut_wiring.h"
#include "app/lifecycle/main_window.h"
#include "base/runtime.h"
#include "shell/app.h"
#include "shell/emit.h"
#include "shell/window.h"

namespace app::ipc::bodies {

namespace sp = ::native_runtime::core::screen_picker;
namespace sc = ::native_runtime::shortcuts;

namespace {

// Connects the picker logic in sp to the shell: AppPickerHost supplies the main window, the screen
// bounds and the overlay window, and ShellOverlay converts that window's physical coordinates.
// Opening starts either from the command or from a runtime task spawned by the shortcut's key
// handler; both build a host for that one call and go through sp::open_screen_picker_overlay. The
// shortcut functions share one ScreenPickerShortcutState, found among the application's managed
// states, and pair it with a ShellShortcutService made per call. Without that state they fail with
// the text below, except the start-up step, which just returns.
constexpr std::string_view kStateUnavailable = "Screen picker shortcut state is unavailable";

// The shell window under the overlay. Positions and sizes are physical; the
// shell takes logical ones.
class ShellOverlay final : public sp::OverlayWindow {
 public:
  explicit ShellOverlay(std::shared_ptr<shell::Window> window) : window_(std::move(window)) {}
  base::Status set_physical_position(std::int32_t x, std::int32_t y) override {
    // The scale is asked of the window on each call and not kept, since it can differ from one
    // monitor to the next. Dividing by a double keeps fractions: at scale 1.5, x = 300 becomes 200
    // and x = 100 becomes about 66.67.
    const double scale = scale_factor();
    return window_->set_position(shell::LogicalPosition{x / scale, y / scale});
  }
  base::Status set_physical_size(std::uint32_t width, std::uint32_t height) override {
    const double scale = scale_factor();
    return window_->set_size(shell::LogicalSize{width / scale, height / scale});
  }
  base::Status show() override { return window_->show(); }
  base::Status hide() override { return window_->hide(); }
  base::Status set_focus() override { return window_->set_focus(); }

 private:
  double scale_factor() const {
    auto scale = window_->scale_factor();
    // A scale that cannot be read, or is zero or negative, counts as 1.0. The setters divide by
    // this value, so it must stay above zero.
    return scale && *scale > 0 ? *scale : 1.0;
  }
  std::shared_ptr<shell::Window> window_;
};

class AppPickerHost final : public sp::PickerHost {
 public:
  explicit AppPickerHost(shell::AppHandle& app) : app_(app) {}
  void minimize_main_window() override { lifecycle::minimize_main_window(app_); }
  void show_main_window() override { lifecycle::show_main_window(app_); }
  base::Result<sp::ScreenBounds> measure_screen() override { return sp::screen_picker_bounds(app_.env()); }
  std::shared_ptr<sp::OverlayWindow> find_overlay() override {
    auto window = app_.get_window(sp::kOverlayLabel);
    // A missing window has to come back as null and not as a wrapper, because ShellOverlay
    // dereferences its window without checking it.
    if (!window) return nullptr;
    return std::make_shared<ShellOverlay>(std::move(window));
  }
  base::Result<std::shared_ptr<sp::OverlayWindow>> build_overlay(const sp::ScreenBounds& bounds) override {
    shell::WindowOptions options;
    options.label = std::string(sp::kOverlayLabel);
    options.url = std::string(sp::kOverlayPage);
    options.title = std::string(sp::kOverlayTitle);
    // No window exists yet to ask for a scale, so the bounds go in undivided; the setters of
    // ShellOverlay do the division once there is one.
    options.inner_size = shell::LogicalSize{double(bounds.width), double(bounds.height)};
    options.position = shell::LogicalPosition{double(bounds.x), double(bounds.y)};
    // Built hidden; the opening places, shows and focuses it.
    options.visible = false;
    options.focus = true;
    options.decorations = false;
    options.resizable = false;
    options.maximizable = false;
    options.shadow = false;
    options.always_on_top = true;
    options.skip_taskbar = true;
    options.transparent = true;
    options.overlay = shell::WindowOptions::Overlay::Cover;
    options.data_folder = std::string(sp::kOverlayDataFolder);
    auto window = app_.create_window(options);
    if (!window) return base::fail(window.error());
    return std::shared_ptr<sp::OverlayWindow>(std::make_shared<ShellOverlay>(std::move(*window)));
  }
  void announce_reopened(const sp::ScreenBounds& bounds) override {
    base::ignore_result(shell::emit_value(app_, sp::kScreenPickerOpenedEvent, bounds),
                        "a notice only; a closed window needs none");
  }

 private:
  // Borrowed, so a host must not outlive the application. The hosts in these bodies are locals of
  // one call, and the spawned task holds a strong pointer for as long as its host exists.
  shell::AppHandle& app_;
};

// A key press opens the overlay from a task on the runtime; the key handler
// itself returns at once.
sc::ShortcutHandler picker_handler(shell::AppHandle& app) {
  // Weak, so that a handler kept for a registered shortcut does not keep the application alive.
  // Each lambda locks it again when it runs.
  std::weak_ptr<shell::AppHandle> weak = app.shared_handle();
  return sp::picker_key_handler([weak] {
    auto owner = weak.lock();
    if (!owner) return;
    // The task takes the weak pointer and not owner: the application may end between the key press
    // and the task's start, and the second lock then ends the task with nothing opened.
    owner->runtime().spawn([weak] {
      auto app = weak.lock();
      if (!app) return;
      AppPickerHost host(*app);
      base::ignore_result(sp::open_screen_picker_overlay(host),
                          "a failed open brings the main window back, which answers the shortcut");
    });
  });
}

// On success the pointer is never null, so callers may write **state. It is borrowed from the
// managed states and must not be deleted.
base::Result<sp::ScreenPickerShortcutState*> state_of(shell::AppHandle& app) {
  auto* state = app.states().get<sp::ScreenPickerShortcutState>();
  if (!state) return base::fail(std::string(kStateUnavailable));
  return state;
}

ScreenPickerShortcutStatus status_answer(sp::ScreenPickerShortcutInfo info) {
  return ScreenPickerShortcutStatus{std::move(info.value), std::move(info.default_value), info.enabled,
                                    std::move(info.registered), info.error};
}

}  // namespace

// The state must be among the application's managed states before init_picker_shortcut runs,
// because state_of looks it up there by type.
std::shared_ptr<sp::ScreenPickerShortcutState> make_screen_picker_shortcut_state() {
  return std::make_shared<sp::ScreenPickerShortcutState>();
}

void init_picker_shortcut(shell::AppHandle& app) {
  auto state = state_of(app);
  // Start-up returns no status, so a missing state means that no shortcut is set up and nothing is
  // reported.
  if (!state) return;
  ShellShortcutService service(app);
  sp::init_screen_picker_shortcut(app.env(), **state, service, picker_handler(app));
}

base::Status remove_picker_shortcut(shell::AppHandle& app) {
  auto state = state_of(app);
  if (!state) return base::fail(state.error());
  ShellShortcutService service(app);
  // Applying std::nullopt in place of a shortcut is what asks for the removal.
  return sp::apply_screen_picker_shortcut(**state, service, std::nullopt, picker_handler(app));
}

base::Status open_screen_color_picker(shell::AppHandle& app) {
  AppPickerHost host(app);
  auto bounds = sp::open_screen_picker_overlay(host);
  // The bounds of a successful opening are dropped: the command answers only success or the error
  // text.
  if (!bounds) return base::fail(bounds.error());
  return base::ok();
}

base::Status close_screen_color_picker(shell::AppHandle& app) {
  AppPickerHost host(app);
  return sp::close_screen_color_picker(host);
}

base::Result<ScreenColorSample> screen_color_sample(os::Env& env, std::int32_t x, std::int32_t y) {
  return sp::screen_color_sample(env, x, y);
}

base::Result<ScreenBounds> screen_picker_bounds(os::Env& env) { return sp::screen_picker_bounds(env); }

base::Result<ScreenPickerShortcutStatus> get_screen_picker_shortcut(shell::AppHandle& app) {
  auto state = state_of(app);
  if (!state) return base::fail(state.error());
  auto info = sp::get_screen_picker_shortcut(app.env(), **state);
  if (!info) return base::fail(info.error());
  return status_answer(std::move(*info));
}

base::Result<ScreenPickerShortcutStatus> set_screen_picker_shortcut(shell::AppHandle& app, const CallingWindow& webview,
                                                                    const std::optional<std::string>& shortcut,
                                                                    const std::optional<bool>& allow_conflict) {
  // Only the main window may change the shortcut, while reading it has no such check. The refusal
  // uses the shortcut service's kUnavailable text and comes before the state is touched.
  if (webview.label() != "main") return base::fail(std::string(native_runtime::shortcuts::kUnavailable));
  auto state = state_of(app);
  if (!state) return base::fail(state.error());
  ShellShortcutService service(app);
  auto info = sp::set_screen_picker_shortcut(app.env(), **state, service, shortcut, allow_conflict, picker_handler(app));
  if (!info) return base::fail(info.error());
  return status_answer(std::move(*info));
}

}  // namespace app::ipc::bodies
