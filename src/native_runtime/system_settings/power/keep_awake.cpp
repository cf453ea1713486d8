/*
 * Keeps the machine awake for a chosen time by owning a sleep and idle inhibitor and, when asked,
 * a hold on the screen. Starting acquires both outside the lock, swaps them into the shared slot
 * and then schedules an expiry task for the deadline. Ownership is the whole mechanism: whatever
 * empties or replaces the slot releases the handles. Expiry, stop and a late read can each empty
 * it, all under the same lock.
 */
#include <chrono>

#include "native_runtime/system_settings/power/power.h"
#include "os/env.h"

namespace native_runtime::system_settings {
namespace {

// logind takes the things to inhibit as a colon-separated list.
constexpr std::string_view kInhibitWhat = "sleep:idle";
constexpr std::string_view kInhibitWho = "PlovArix";
constexpr std::string_view kInhibitWhy = "PlovArix keep awake";
constexpr std::uint64_t kMinuteMs = 60000;

bool allowed_minutes(std::uint32_t minutes) { return minutes == 30 || minutes == 60 || minutes == 120; }

}  // namespace

// Timers hold this weakly, so a pending expiry does not prolong a keep-awake after its slot is
// destroyed.
struct KeepAwakeSlot::Shared {
  explicit Shared(os::Env& e) : env(e) {}

  // Owns what keeps the machine awake, so destroying it ends the keep-awake.
  struct Held {
    std::uint64_t deadline_ms = 0;  // on the Env's monotonic clock
    bool screen = false;
    // Ended in reverse order: the screen first, then the inhibitor.
    os::UniqueFd inhibitor;
    std::optional<os::power::ScreenKeptOn> screen_on;
  };

  os::Env& env;
  base::PoisonableMutex lock{"unavailable"};
  std::optional<Held> held;  // under `lock`
};

void KeepAwakeSlot::keep_awake_expiry_task(const std::weak_ptr<Shared>& slot, std::uint64_t deadline_ms) {
  auto shared = slot.lock();
  if (!shared) return;
  base::ignore_result(shared->lock.with_lock([&]() -> base::Status {
    // The deadline serves as the identity: the timer of a replaced keep-awake finds a later
    // deadline here and leaves it alone.
    if (shared->held && shared->held->deadline_ms == deadline_ms) shared->held.reset();
    return base::ok();
  }),
                      "a broken lock leaves the slot as it is");
}

KeepAwakeSlot::KeepAwakeSlot(os::Env& env) : shared_(std::make_shared<Shared>(env)) {}
KeepAwakeSlot::~KeepAwakeSlot() = default;

base::Status KeepAwakeSlot::start_keep_awake(std::uint32_t minutes, bool screen) {
  if (!allowed_minutes(minutes)) return base::fail("invalid");
  // Filled before the lock is taken, so a failure on the way leaves a running keep-awake
  // untouched.
  Shared::Held next;
  next.screen = screen;
  auto inhibitor = os::power::inhibit(shared_->env, kInhibitWhat, kInhibitWho, kInhibitWhy, "block");
  if (!inhibitor) return base::fail("write");
  next.inhibitor = std::move(*inhibitor);
  if (screen) {
    auto kept = os::power::ScreenKeptOn::start(shared_->env, kInhibitWho, kInhibitWhy);
    if (!kept) return base::fail("write");  // the inhibitor closes with `next`
    next.screen_on.emplace(std::move(*kept));
  }
  const std::uint64_t now = shared_->env.monotonic_millis();
  // kMinuteMs makes this 64-bit arithmetic; 30 minutes add 1800000 ms.
  next.deadline_ms = now + minutes * kMinuteMs;
  const std::uint64_t deadline = next.deadline_ms;
  // The new keep-awake holds before the one it replaces lets go.
  std::optional<Shared::Held> replaced;
  auto stored = shared_->lock.with_lock([&]() -> base::Status {
    // Only the swap happens under the lock. The old handles move to `replaced` and are released
    // after it, so readers do not wait for that.
    replaced = std::exchange(shared_->held, std::move(next));
    return base::ok();
  });
  if (!stored) return base::fail("unavailable");
  replaced.reset();
  shared_->env.schedule_after(std::chrono::milliseconds(deadline - now),
                              [slot = std::weak_ptr<Shared>(shared_), deadline] {
                                keep_awake_expiry_task(slot, deadline);
                              });
  return base::ok();
}

// The timer stays scheduled; when it fires it finds an empty slot or another deadline and does
// nothing.
void KeepAwakeSlot::stop_keep_awake() {
  base::ignore_result(shared_->lock.with_lock([&]() -> base::Status {
    shared_->held.reset();
    return base::ok();
  }),
                      "a broken lock changes nothing");
}

std::optional<AwakeState> KeepAwakeSlot::read_keep_awake_state() {
  auto state = shared_->lock.with_lock([&]() -> base::Result<std::optional<AwakeState>> {
    if (!shared_->held) return std::optional<AwakeState>{};
    const std::uint64_t now = shared_->env.monotonic_millis();
    // Ends it here too, so a timer that runs late cannot make an expired keep-awake look active;
    // the subtraction below then stays above zero.
    if (now >= shared_->held->deadline_ms) {
      shared_->held.reset();
      return std::optional<AwakeState>{};
    }
    return std::optional<AwakeState>(AwakeState{shared_->held->deadline_ms - now, shared_->held->screen});
  });
  if (!state) return std::nullopt;
  return *state;
}

}  // namespace native_runtime::system_settings
