#pragma once
// The process-wide registry of duplicate scans: the page names a scan by an
// id of its own choice, and the scan, the polls of its progress, its
// cancellation and the recycle run that follows all meet at that id's
// DuplicateScanState. An id serves one scan only; entries lapse 1800 seconds
// after they were made, at the next registration or cancellation.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/poisonable_mutex.h"
#include "base/result.h"
#include "native_runtime/core/scan_sessions/scan_sessions.h"
#include "native_runtime/duplicate_files/records.h"

namespace os {
class Env;
}

namespace native_runtime::duplicate_files {

using core::scan_sessions::ScanSession;

inline constexpr std::string_view kInvalidScanSession = "Invalid scan session";
inline constexpr std::string_view kScanStateUnavailable = "Scan state unavailable";
inline constexpr std::string_view kScanIdUsed = "Scan session already used or cancelled";
inline constexpr std::string_view kTooManyScans = "Too many scan sessions; close older tools and retry";
inline constexpr std::string_view kScanExpired = "Scan session expired; scan again";
inline constexpr std::size_t kMaxRegistryEntries = 4096;
inline constexpr std::size_t kMaxLiveScans = 32;
inline constexpr std::uint64_t kStateLifeSeconds = 1800;

// Places where a test stops a scan or a recycle run, or makes a read fail.
// Set before the work starts; empty in the program.
struct DuplicateTestHooks {
  // A scan stage has begun ("walking", "sampling", "hashing", "comparing", "done").
  std::function<void(std::string_view stage)> on_stage;
  // A digest pass takes up the file (before any cache look-up or open).
  std::function<void(const std::string& path, bool sample)> before_digest;
  // A digest pass's worker starts, on the thread it works on.
  std::function<void()> on_digest_worker;
  // The comparing stage takes up the file, before it verifies it.
  std::function<void(const std::string& path)> before_compare;
  // Whether a block read of a comparison fails: of the kept file or of the other.
  std::function<bool(bool keeper)> fail_compare_read;
  // A recycle run has verified `count` paths so far.
  std::function<void(std::uint64_t count)> after_verified;
  // A recycle batch is about to be rechecked and moved.
  std::function<void(const std::vector<std::string>& paths)> before_flush;
  // A recycle run is done and is about to shrink the stored groups.
  std::function<void()> before_shrink;
};

// One scan and its latest recycle run.
class DuplicateScanState {
 public:
  explicit DuplicateScanState(os::Env& env);
  DuplicateScanState(const DuplicateScanState&) = delete;
  DuplicateScanState& operator=(const DuplicateScanState&) = delete;

  os::Env& env() const { return env_; }
  std::uint64_t age_millis() const;
  std::uint64_t age_seconds() const { return age_millis() / 1000; }

  // Changes the progress under its lock; a broken lock leaves it as it is.
  template <class F>
  void update_progress(F&& change) {
    base::ignore_result(progress_lock.with_lock([&]() -> base::Status {
      change(progress);
      return base::ok();
    }),
                        "a broken progress lock leaves the counters; the reader reports it");
  }
  // A copy of the progress; kScanStateUnavailable with a broken lock.
  base::Result<DuplicateScanProgress> progress_copy();

 private:
  os::Env& env_;
  const std::uint64_t created_ms_;

 public:
  const std::shared_ptr<ScanSession> session;
  base::PoisonableMutex progress_lock{kScanStateUnavailable};
  DuplicateScanProgress progress;
  base::PoisonableMutex groups_lock{kScanStateUnavailable};
  std::vector<DuplicateGroup> groups;
  base::PoisonableMutex cleanup_start_lock{kScanStateUnavailable};
  std::optional<std::uint64_t> cleanup_start_ms;  // monotonic
  // Held by a recycle run for its whole length.
  std::mutex cleanup_lock;
  DuplicateTestHooks hooks;
};

std::shared_ptr<DuplicateScanState> new_duplicate_scan_state(os::Env& env);

using core::scan_sessions::is_scan_id;

class DuplicateScanRegistry {
 public:
  DuplicateScanRegistry() = default;
  DuplicateScanRegistry(const DuplicateScanRegistry&) = delete;
  DuplicateScanRegistry& operator=(const DuplicateScanRegistry&) = delete;

  base::Result<std::shared_ptr<DuplicateScanState>> register_scan(os::Env& env, std::string_view id);
  // Cancels the scan's session and empties its groups; an id never
  // registered gets a cancelled placeholder. Reports nothing.
  void cancel_scan(os::Env& env, std::string_view id);
  base::Result<DuplicateScanProgress> read_progress(std::string_view id);
  base::Result<std::shared_ptr<DuplicateScanState>> find_cleanup_scan(std::string_view id);

  std::size_t size_for_testing();
  // Leaves the registry lock broken, as a holder that failed inside would.
  void break_lock_for_testing();

 private:
  void purge();

  base::PoisonableMutex lock_{kScanStateUnavailable};
  std::unordered_map<std::string, std::shared_ptr<DuplicateScanState>> scans_;
};

// The registry of this process, made on first use.
DuplicateScanRegistry& duplicate_scan_registry();

base::Result<std::shared_ptr<DuplicateScanState>> register_duplicate_scan(os::Env& env, std::string_view id);
void cancel_duplicate_scan(os::Env& env, std::string_view id);
base::Result<DuplicateScanProgress> read_duplicate_progress(std::string_view id);
base::Result<std::shared_ptr<DuplicateScanState>> find_cleanup_scan(std::string_view id);

}  // namespace native_runtime::duplicate_files
