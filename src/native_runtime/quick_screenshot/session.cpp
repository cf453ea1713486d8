/*
 * Freezes the screen into a capture session: it hides the program's other windows, waits for the
 * display to settle, captures, places the overlay window and announces the session's number to its
 * page. Until the session is stored, the flow object owns the hidden windows and suspended
 * features, and leaving early brings them back; afterwards the session owns them. A watchdog ends
 * a session that is not shown in time. The page then fetches the frozen picture by session number.
 */
#include "native_runtime/quick_screenshot/session.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "base/exclusive_flag.h"
#include "base/runtime.h"
#include "native_runtime/quick_screenshot/errors.h"
#include "native_runtime/quick_screenshot/history_menu.h"
#include "native_runtime/quick_screenshot/windows.h"
#include "os/env.h"
#include "platform/window_visibility/window_visibility.h"
#include "payload/json.h"

namespace native_runtime::quick_screenshot {
namespace {

namespace visibility = platform::window_visibility;
namespace auxiliary = platform::auxiliary_windows;
using std::chrono::milliseconds;

// At most one settle wait in flight in the whole program.
base::ExclusiveFlag settle_running;

// Features this flow suspended and has not handed to a session: a failed
// flow resumes them, so their windows come back as the hidden ones do.
struct Suspensions {
  std::vector<auxiliary::Suspended> list;
  Suspensions() = default;
  // A copy would resume each feature a second time.
  Suspensions(const Suspensions&) = delete;
  Suspensions& operator=(const Suspensions&) = delete;
  ~Suspensions() {
    for (const auto& feature : list) feature.resume();
  }
};

// One attempt at a capture. Members are destroyed in reverse order, so after a failure the
// suspended features resume before the hidden window list goes.
class Flow {
 public:
  Flow(ScreenshotState& state, ScreenshotHost& host)
      : state_(state), host_(host), started_(host.env().monotonic_millis()),
        hidden_(host.window_lookup(), [&state, &host] { return screenshot_history_enabled(state, host); }) {}

  base::Status run();

 private:
  double elapsed() const { return double(host_.env().monotonic_millis() - started_); }
  void mark(const char* name) { timing_.emplace_back(name, elapsed()); }
  // Waits for the rest of a span that began at `since`: from 1000 for 50 ms, at 1020 it sleeps 30
  // ms. The comparison also keeps the unsigned subtraction from wrapping once the time is over.
  void sleep_until(std::uint64_t since, milliseconds total) {
    const std::uint64_t now = host_.env().monotonic_millis();
    const std::uint64_t until = since + std::uint64_t(total.count());
    if (now < until) host_.env().sleep_for(milliseconds(until - now));
  }
  base::Status wait_for_ending();
  base::Status hide_program_windows(bool& hid_visible);
  void settle();
  base::Result<ScreenCapture> capture();
  void start_watchdog(std::uint64_t session);

  ScreenshotState& state_;
  ScreenshotHost& host_;
  std::uint64_t started_;
  std::vector<std::pair<std::string, double>> timing_;
  visibility::HiddenWindowList hidden_;
  Suspensions suspended_;
};

// Polls until the previous capture has ended. The limit counts from the start of the flow and
// running out fails the capture.
base::Status Flow::wait_for_ending() {
  while (state_.capture_ending) {
    if (host_.env().monotonic_millis() - started_ >= std::uint64_t(kEndingWait.count())) return fail(kWindowFailed);
    host_.env().sleep_for(milliseconds(2));
  }
  return base::ok();
}

// Sets hid_visible when a window that was on screen has been hidden, which tells the caller that
// the display needs time to change.
base::Status Flow::hide_program_windows(bool& hid_visible) {
  // Stored in the member at once, so every early return below still resumes the features.
  suspended_.list = host_.suspend_auxiliary_windows();
  std::vector<std::string> auxiliary;
  for (const auto& feature : suspended_.list) {
    auxiliary.insert(auxiliary.end(), feature.entry.labels.begin(), feature.entry.labels.end());
  }
  for (const auto& label : host_.window_labels()) {
    if (label == kMainLabel) continue;
    auto window = host_.window(label);
    if (!window) continue;
    // Windows of suspended features are hidden whatever their state and not put on hidden_,
    // because resuming the feature is what brings them back. Their visibility is read before
    // hiding, or it would be lost.
    if (std::find(auxiliary.begin(), auxiliary.end(), label) != auxiliary.end()) {
      const bool shown = platform::window_visibility::is_window_shown(*window);
      auto hide = window->visibility();
      if (!hide) return fail(kWindowHideFailed);
      if (auto hidden = visibility::hide_screenshot_window_and_wait(*hide); !hidden) return hidden;
      if (shown) hid_visible = true;
      continue;
    }
    if (!is_screenshot_label(label) && label != kPickerOverlayLabel) continue;
    auto visible = window->is_visible();
    // A window whose visibility cannot be read is passed over like a hidden one.
    if (!visible || !*visible) continue;
    auto minimized = window->is_minimized();
    if (!minimized) return fail(kWindowFailed);
    auto hide = window->visibility();
    if (!hide) return fail(kWindowHideFailed);
    if (auto hidden = visibility::hide_screenshot_window_and_wait(*hide); !hidden) return hidden;
    // The menu was closed above: it stays hidden after the capture.
    if (label != kHistoryMenuLabel) hidden_.push({label, *minimized});
    // A minimized window was not on screen, so hiding it gives no reason to settle.
    if (!*minimized) hid_visible = true;
  }
  return base::ok();
}

void Flow::settle() {
  const std::uint64_t since = host_.env().monotonic_millis();
  auto settling = settle_running.try_acquire();
  // Another wait is still in flight: without its outcome the full limit is slept instead.
  if (!settling) {
    sleep_until(since, kSettleLimit);
    return;
  }
  const SettleOutcome outcome = host_.settle_display(kSettleLimit);
  settling.reset();
  // Both spans count from `since`, so time already spent in settle_display is not added on top.
  sleep_until(since, outcome == SettleOutcome::Settled ? kSettledFrame : kSettleLimit);
}

// Runs the capture on a worker and gives up waiting after kCaptureTimeout. The worker is not
// stopped by that, and until it ends the next capture answers kBusy.
base::Result<ScreenCapture> Flow::capture() {
  auto lease = state_.capture_lock->try_acquire();
  if (!lease) return fail(kBusy);
  // A capture that outlives the wait keeps the flag alive and held until it ends.
  struct Hold {
    // Declared before the lease so that it is destroyed after it.
    std::shared_ptr<base::ExclusiveFlag> flag;
    std::optional<base::ExclusiveLease> lease;
  };
  auto hold = std::make_shared<Hold>(Hold{state_.capture_lock, std::move(lease)});
  CaptureSource& source = host_.capture_source();
  auto job = host_.runtime().spawn_blocking([hold, &source]() -> base::Result<ScreenCapture> {
    // Moves the lease into the worker's own frame, so it is released when the capture returns and
    // not when the last owner of `hold` goes.
    const auto held = std::exchange(hold->lease, std::nullopt);
    return capture_virtual_screen(source);
  });
  auto outcome = job.join_for(kCaptureTimeout);
  if (!outcome || !*outcome) return fail(kCaptureFailed);
  return std::move(**outcome);
}

void Flow::start_watchdog(std::uint64_t session) {
  // Captures only the number, as the flow is gone when this runs. Comparing it keeps the watchdog
  // of an old session from ending a newer one.
  host_.run_later(kReadyWatchdog, [session](ScreenshotState& state, ScreenshotHost& host) {
    bool stale = false;
    {
      std::lock_guard lock(state.mutex);
      stale = state.record.session && state.record.session->session == session && !state.record.session->shown;
    }
    if (!stale) return;
    // Called after the lock is released, with the number, since the session may have changed since
    // the test.
    finish_screenshot_capture(state, host, session);
    if (host.window(kMainLabel)) {
      base::ignore_result(host.emit(std::nullopt, kScreenshotError, payload::Json(std::string(kWindowFailed)).dump()),
                          "a notice only; a closed window needs none");
    }
  });
}

base::Status Flow::run() {
  if (auto ended = wait_for_ending(); !ended) return ended;
  {
    std::lock_guard lock(state_.mutex);
    // With a session already open the call succeeds without a new capture; at most it focuses the
    // visible overlay.
    if (state_.record.session) {
      if (state_.record.session->shown) {
        if (auto overlay = host_.window(kCaptureLabel); overlay && platform::window_visibility::is_window_shown(*overlay)) {
          base::ignore_result(overlay->set_focus(), "best-effort window chrome; the window may be gone");
        }
      }
      return base::ok();
    }
  }
  // Must be read before anything is hidden. It also covers the toast and the menu, whose closing
  // below does not set hid_visible.
  bool other_shown = false;
  for (const auto& label : host_.window_labels()) {
    if (label == kMainLabel) continue;
    if (auto window = host_.window(label); window && platform::window_visibility::is_window_shown(*window)) other_shown = true;
  }

  state_.abort_toast_timer();
  state_.toast_generation.fetch_add(1);
  if (auto toast = host_.window(kToastLabel); toast && platform::window_visibility::is_window_shown(*toast)) {
    auto hide = toast->visibility();
    if (!hide) return fail(kWindowHideFailed);
    if (auto hidden = visibility::hide_screenshot_window_and_wait(*hide); !hidden) return hidden;
  }
  close_history_menu(state_, host_, false);

  bool hid_visible = false;
  if (auto hidden = hide_program_windows(hid_visible); !hidden) return hidden;
  mark("hidden");
  if (hid_visible || other_shown) settle();
  mark("settled");

  auto frozen = capture();
  if (!frozen) return base::fail(frozen.error());
  mark("captured");
  if (frozen->png.size() > kMaxSessionPngBytes) return fail(kImageTooLarge);

  auto monitors = host_.monitors();
  if (!monitors) return fail(kWindowFailed);
  for (const auto& monitor : *monitors) frozen->monitors.push_back(monitor.work_area);

  {
    // Look-up and creation happen under one hold of the lock, so no other holder can create the
    // window in between.
    std::lock_guard lock(state_.window_lock);
    if (!host_.window(kCaptureLabel)) {
      state_.prepared = false;
      auto built = build_screenshot_window(host_, capture_window_spec());
      if (!built) return base::fail(built.error());
    }
  }
  auto overlay = host_.window(kCaptureLabel);
  if (!overlay || !overlay->set_bounds(frozen->bounds)) return fail(kWindowFailed);
  mark("window");

  const std::uint64_t id = state_.next_number();
  CaptureSession session;
  // Shared, constant bytes let a reader keep the picture without holding the mutex. The bytes are
  // moved out first, so the layout stored next carries no second copy.
  session.png = std::make_shared<const std::vector<std::uint8_t>>(std::move(frozen->png));
  frozen->png.clear();
  session.layout = std::move(*frozen);
  // From here the session owns the windows and features; the emptied members leave the flow's
  // destructors nothing to bring back.
  session.hidden = hidden_.take();
  session.suspended = std::exchange(suspended_.list, {});
  session.timing = std::move(timing_);
  session.session = id;
  session.started_ms = started_;
  {
    // Stored before the event goes out, because the page may ask for the picture as soon as it
    // hears the number.
    std::lock_guard lock(state_.mutex);
    state_.record.session = std::move(session);
  }
  if (!host_.emit(kCaptureLabel, kScreenshotOpened, std::to_string(id))) {
    // The flow has already given up the hidden windows, so the failure has to end the stored
    // session instead of relying on the destructors.
    finish_screenshot_capture(state_, host_, std::nullopt);
    return fail(kWindowFailed);
  }
  start_watchdog(id);
  return base::ok();
}

}  // namespace

base::Status start_screenshot_capture(ScreenshotState& state, ScreenshotHost& host) {
  bool expected = false;
  // A start during a running start is dropped and reported as success.
  if (!state.capture_busy.compare_exchange_strong(expected, true)) return base::ok();
  base::Status result;
  {
    Flow flow(state, host);
    result = flow.run();
  }  // windows hidden by a failed flow come back here
  // Cleared only after the flow is destroyed, so a new one cannot begin hiding windows while this
  // one is still bringing them back.
  state.capture_busy = false;
  return result;
}

base::Result<std::vector<std::uint8_t>> quick_screenshot_image(ScreenshotState& state, ScreenshotHost& host,
                                                               std::string_view caller, std::uint64_t session) {
  if (caller != kCaptureLabel) return fail(kForbidden);
  SharedBytes png;
  {
    std::lock_guard lock(state.mutex);
    if (!state.record.session || state.record.session->session != session) return fail(kExpired);
    // Only the pointer is taken under the lock; the large copy runs on a worker, and the shared
    // bytes survive even if the session ends.
    png = state.record.session->png;
  }
  auto copy = host.runtime().spawn_blocking([png] { return std::vector<std::uint8_t>(*png); }).join();
  if (!copy) return fail(kCaptureFailed);
  payload::Json request = payload::Json::object();
  request["session"] = session;
  // The session may have ended during the copy; its picture is then withheld.
  if (!verify_screenshot_session(state, request)) return fail(kExpired);
  return std::move(*copy);
}

}  // namespace native_runtime::quick_screenshot
