/*
 * Keeps one shared state per scan id in a map behind a lock that can break, so a lookup can fail
 * as well as miss. Registering and cancelling first drop lapsed entries, then add or change one;
 * progress polls and recycle lookups leave the map as it is. Because states are handed out as
 * shared pointers, a holder can go on using one after the map has dropped it. The free functions
 * at the end work on the single process-wide registry.
 */
#include "native_runtime/duplicate_files/registry.h"

#include <stdexcept>

#include "os/env.h"

namespace native_runtime::duplicate_files {
namespace {

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

// Stores a reference to the environment, which must therefore outlive every holder of the state.
DuplicateScanState::DuplicateScanState(os::Env& env)
    : env_(env), created_ms_(env.monotonic_millis()), session(core::scan_sessions::new_scan_session(env)) {}

std::uint64_t DuplicateScanState::age_millis() const {
  const std::uint64_t now = env_.monotonic_millis();
  // The subtraction is unsigned, so a clock reading at or before the creation time must give 0
  // instead of wrapping to a huge age.
  return now > created_ms_ ? now - created_ms_ : 0;
}

base::Result<DuplicateScanProgress> DuplicateScanState::progress_copy() {
  return progress_lock.with_lock([&]() -> base::Result<DuplicateScanProgress> { return progress; });
}

std::shared_ptr<DuplicateScanState> new_duplicate_scan_state(os::Env& env) {
  return std::make_shared<DuplicateScanState>(env);
}

void DuplicateScanRegistry::purge() {
  // Age is cut to whole seconds: an entry of 1,799,999 ms counts as 1799 and stays, one of
  // 1,800,000 ms goes. Callers must hold the registry lock.
  std::erase_if(scans_, [](const auto& entry) { return entry.second->age_seconds() >= kStateLifeSeconds; });
}

base::Result<std::shared_ptr<DuplicateScanState>> DuplicateScanRegistry::register_scan(os::Env& env,
                                                                                       std::string_view id) {
  if (!is_scan_id(id)) return failure(kInvalidScanSession);
  return lock_.with_lock([&]() -> base::Result<std::shared_ptr<DuplicateScanState>> {
    // Lapsed entries go first, so they neither block their id nor count towards the two limits
    // below.
    purge();
    const std::string key(id);
    if (scans_.contains(key)) return failure(kScanIdUsed);
    if (scans_.size() >= kMaxRegistryEntries) return failure(kTooManyScans);
    std::size_t live = 0;
    // Cancelled entries still fill the registry but take no live place: with 40 entries of which 9
    // are cancelled, 31 are live and one more scan is admitted.
    for (const auto& [_, state] : scans_)
      if (!state->session->cancelled()) ++live;
    if (live >= kMaxLiveScans) return failure(kTooManyScans);
    auto state = new_duplicate_scan_state(env);
    scans_.emplace(key, state);
    return state;
  });
}

void DuplicateScanRegistry::cancel_scan(os::Env& env, std::string_view id) {
  if (!is_scan_id(id)) return;
  base::ignore_result(lock_.with_lock([&]() -> base::Status {
    purge();
    const std::string key(id);
    auto found = scans_.find(key);
    if (found == scans_.end()) {
      if (scans_.size() >= kMaxRegistryEntries) return base::ok();
      // The placeholder occupies the id, so a registration that arrives after its own cancellation
      // is refused as already used instead of starting a scan nobody wants.
      found = scans_.emplace(key, new_duplicate_scan_state(env)).first;
    }
    DuplicateScanState& state = *found->second;
    core::scan_sessions::clear_scan_file_registry(*state.session);
    // Taken while the registry lock is held; code that holds a groups lock must not call into the
    // registry, or the two can deadlock.
    base::ignore_result(state.groups_lock.with_lock([&]() -> base::Status {
      state.groups.clear();
      return base::ok();
    }),
                        "a broken groups lock keeps the groups; the cancelled session refuses them");
    return base::ok();
  }),
                      "cancellation reports nothing");
}

base::Result<DuplicateScanProgress> DuplicateScanRegistry::read_progress(std::string_view id) {
  // The registry lock covers only the lookup; the shared pointer keeps the state alive while its
  // own locks are taken afterwards.
  auto found = lock_.with_lock([&]() -> base::Result<std::shared_ptr<DuplicateScanState>> {
    auto it = scans_.find(std::string(id));
    if (it == scans_.end()) return failure(kScanExpired);
    return it->second;
  });
  if (!found) return std::unexpected(found.error());
  DuplicateScanState& state = **found;
  // Polling does not purge, so a lapsed entry may still be in the map and its age has to be tested
  // here.
  if (state.age_seconds() >= kStateLifeSeconds) return failure(kScanExpired);
  auto copy = state.progress_copy();
  if (!copy) return copy;
  // Until the scan is done its elapsed time is worked out at each poll, in the copy only;
  // afterwards the stored figure stands.
  if (copy->stage != "done") copy->elapsed_ms = state.age_millis();
  // An empty cleanup stage, "done" and "stopped" all mean that no clock is running, so the stored
  // cleanup time is kept.
  if (!copy->cleanup_stage.empty() && copy->cleanup_stage != "done" && copy->cleanup_stage != "stopped") {
    auto started = state.cleanup_start_lock.with_lock(
        [&]() -> base::Result<std::optional<std::uint64_t>> { return state.cleanup_start_ms; });
    if (!started) return std::unexpected(started.error());
    if (*started) {
      const std::uint64_t now = state.env().monotonic_millis();
      copy->cleanup_elapsed_ms = now > **started ? now - **started : 0;
    }
  }
  return copy;
}

base::Result<std::shared_ptr<DuplicateScanState>> DuplicateScanRegistry::find_cleanup_scan(std::string_view id) {
  return lock_.with_lock([&]() -> base::Result<std::shared_ptr<DuplicateScanState>> {
    auto it = scans_.find(std::string(id));
    if (it == scans_.end()) return failure(kScanExpired);
    // A cancelled scan keeps its map entry, so finding the id is not enough; the session must pass
    // its own check too.
    if (auto live = core::scan_sessions::check_scan_session(*it->second->session); !live)
      return std::unexpected(live.error());
    return it->second;
  });
}

std::size_t DuplicateScanRegistry::size_for_testing() {
  auto size = lock_.with_lock([&]() -> base::Result<std::size_t> { return scans_.size(); });
  // A broken lock also gives 0, just like an empty registry.
  return size ? *size : 0;
}

void DuplicateScanRegistry::break_lock_for_testing() {
  try {
    base::ignore_result(lock_.with_lock([]() -> base::Status { throw std::runtime_error("broken for a test"); }),
                        "it throws");
  } catch (const std::runtime_error&) {
  }
}

DuplicateScanRegistry& duplicate_scan_registry() {
  static DuplicateScanRegistry registry;
  return registry;
}

base::Result<std::shared_ptr<DuplicateScanState>> register_duplicate_scan(os::Env& env, std::string_view id) {
  return duplicate_scan_registry().register_scan(env, id);
}
void cancel_duplicate_scan(os::Env& env, std::string_view id) { duplicate_scan_registry().cancel_scan(env, id); }
base::Result<DuplicateScanProgress> read_duplicate_progress(std::string_view id) {
  return duplicate_scan_registry().read_progress(id);
}
base::Result<std::shared_ptr<DuplicateScanState>> find_cleanup_scan(std::string_view id) {
  return duplicate_scan_registry().find_cleanup_scan(id);
}

}  // namespace native_runtime::duplicate_files
