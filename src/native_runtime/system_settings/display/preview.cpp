// The mode preview and its revert at the deadline.
#include <atomic>
#include <chrono>

#include "base/poisonable_mutex.h"
#include "base/runtime.h"
#include "native_runtime/system_settings/display/display.h"
#include "os/env.h"

namespace native_runtime::system_settings {
namespace {

namespace xd = os::display;

constexpr std::string_view kInvalid = "invalid";
constexpr std::string_view kUnavailable = "unavailable";
constexpr std::string_view kWrite = "write";
constexpr std::string_view kBusy = "busy";

std::unexpected<std::string> code(std::string_view c) { return base::fail(std::string(c)); }

// The server's layout and the display of `id` in it.
struct Found {
  xd::RandrScreen screen;
  xd::Layout layout;
  DisplayRecord display;
};

// Connects and reads the layout afresh on each call, so callers compare against what the server
// shows now. No server, no layout and no such id all give nullopt.
std::optional<Found> find_display(const os::Env& env, std::string_view id) {
  auto screen = xd::RandrScreen::connect(env);
  if (!screen) return std::nullopt;
  auto layout = screen->read_layout();
  if (!layout) return std::nullopt;
  for (auto& display : enumerate_displays(*layout)) {
    // The records being looped over are a vector of their own, so the layout can be moved out
    // here. The screen goes along because callers change the mode through it.
    if (display.id == id) return Found{std::move(*screen), std::move(*layout), std::move(display)};
  }
  return std::nullopt;
}

}  // namespace

// State shared with the revert timers. They hold it weakly, so a pending timer does not keep it
// alive.
struct DisplayPreviewSlot::Shared {
  explicit Shared(os::Env& e) : env(e) {}

  struct Held {
    std::string display;
    std::uint64_t deadline_ms = 0;  // on the Env's monotonic clock
    // Tells previews apart, so a timer or a request meant for an earlier one cannot end this one.
    std::uint64_t number = 0;
    // What a revert restores; its id goes back to the server.
    DisplayMode prior;
    // Compared with the current mode at the end, to notice a change made by someone else.
    DisplayMode previewed;
  };

  // Ends the held preview by keeping or reverting it. An empty `asked` matches whichever preview
  // is held; with none held, or another number, it succeeds and changes nothing.
  base::Status finish(std::optional<std::uint64_t> asked, bool keep) {
    return lock.with_lock([&]() -> base::Status {
      if (!held || (asked && *asked != held->number)) return base::ok();
      // A keep that arrives at the deadline or later becomes a revert: with a deadline of 20000,
      // 19999 keeps and 20000 reverts.
      const bool keep_in_time = keep && env.monotonic_millis() < held->deadline_ms;
      auto found = find_display(env, held->display);
      if (!found || found->display.current != held->previewed.mode) {
        // Gone, or changed behind our back: nothing of ours is left to keep or undo.
        held.reset();
        // Only a keep has something to report, since the mode it wanted is no longer showing. A
        // revert is content.
        if (keep_in_time) return code(kUnavailable);
        return base::ok();
      }
      // A kept mode is already showing and lasts for the session.
      if (!keep_in_time && !found->screen.set_crtc_mode(found->display.crtc, held->prior.id)) return code(kWrite);
      held.reset();
      return base::ok();
    });
  }

  os::Env& env;
  base::PoisonableMutex lock{kUnavailable};
  std::optional<Held> held;  // under `lock`
  std::atomic<std::uint64_t> next_number{1};
};

// Runs when the preview's time is up. It passes keep as false, so a preview still held under this
// number is reverted.
void DisplayPreviewSlot::display_preview_revert_task(const std::weak_ptr<Shared>& slot, std::uint64_t number) {
  auto shared = slot.lock();
  if (!shared) return;
  // Mode changes wait on the X server: not on a worker of the runtime.
  auto job = base::Runtime::global().spawn_blocking([shared, number] { return shared->finish(number, false); });
  base::ignore_result(job.join(), "a revert that fails leaves the preview pending for the next finish");
}

DisplayPreviewSlot::DisplayPreviewSlot(os::Env& env) : shared_(std::make_shared<Shared>(env)) {}

DisplayPreviewSlot::~DisplayPreviewSlot() {
  // No number is given, so whichever preview is still held is reverted before the slot goes.
  base::ignore_result(shared_->finish(std::nullopt, false), "the program is going: nothing is left to tell");
}

// The lock is held from the busy check to the store, so no finish or second preview can come
// between the mode change and its record.
base::Status DisplayPreviewSlot::preview_display_mode(std::string_view display, const Mode& mode) {
  if (display.size() > kMaxDisplayIdBytes) return code(kInvalid);
  return shared_->lock.with_lock([&]() -> base::Status {
    if (shared_->held) return code(kBusy);
    auto found = find_display(shared_->env, display);
    if (!found) return code(kUnavailable);
    // Already showing: no preview begins, so there is no number and nothing to finish.
    if (found->display.current == mode) return base::ok();
    const auto modes = list_display_modes(found->layout, found->display);
    // Points into `modes`, which must live as long as it is used. Only a listed mode can be
    // chosen.
    const DisplayMode* wanted = nullptr;
    for (const auto& m : modes) {
      if (m.mode == mode) wanted = &m;
    }
    if (!wanted) return code(kInvalid);
    // The test: the screen can be made large enough to show it.
    if (!xd::screen_for_mode(found->layout, found->display.crtc, wanted->id)) return code(kWrite);
    if (!found->screen.set_crtc_mode(found->display.crtc, wanted->id)) return code(kWrite);

    // Recorded only once the server has taken the mode, so a refused change leaves nothing held.
    Shared::Held held;
    held.display = std::string(display);
    held.number = shared_->next_number.fetch_add(1);
    const std::uint64_t now = shared_->env.monotonic_millis();
    held.deadline_ms = now + kPreviewMs;
    held.prior = DisplayMode{found->display.current, found->display.current_mode};
    held.previewed = *wanted;
    const std::uint64_t number = held.number;
    // The timer carries the number, not the state. The lock is still held here, so a revert on
    // another thread waits until `held` is stored below.
    shared_->env.schedule_after(std::chrono::milliseconds(kPreviewMs),
                                [slot = std::weak_ptr<Shared>(shared_), number] {
                                  display_preview_revert_task(slot, number);
                                });
    shared_->held = std::move(held);
    return base::ok();
  });
}

base::Status DisplayPreviewSlot::finish_display_preview(std::optional<std::uint64_t> number, bool keep) {
  return shared_->finish(number, keep);
}

// Only reports and never ends a preview, even past its deadline. A broken lock reads as no
// preview.
std::optional<DisplayPreviewState> DisplayPreviewSlot::read_display_preview() {
  auto state = shared_->lock.with_lock([&]() -> base::Result<std::optional<DisplayPreviewState>> {
    if (!shared_->held) return std::optional<DisplayPreviewState>{};
    const std::uint64_t now = shared_->env.monotonic_millis();
    const std::uint64_t deadline = shared_->held->deadline_ms;
    // The subtraction is unsigned and would wrap past the deadline, so a deadline of 20000 read at
    // 20300 gives 0.
    return std::optional<DisplayPreviewState>(DisplayPreviewState{shared_->held->number, deadline > now ? deadline - now : 0});
  });
  if (!state) return std::nullopt;
  return *state;
}

}  // namespace native_runtime::system_settings
