#pragma once
// The disk_space command's jobs: at most one scan running in the program,
// the latest finished result kept for paging, and the job ids a cancel named
// before their scan began (for 60 seconds, at most 32 of them). The state's
// lock is held only for the short steps, never while a scan or a page runs.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/disk_space/engine.h"
#include "native_runtime/disk_space/records.h"
#include "native_runtime/disk_space/request.h"
#include "payload/json.h"

namespace os {
class Env;
}

namespace native_runtime::disk_space {

inline constexpr std::string_view kForbidden = "disk:forbidden";
inline constexpr std::string_view kRequestError = "disk:request";
inline constexpr std::string_view kBusy = "disk:busy";
inline constexpr std::string_view kCancelled = "disk:cancelled";
inline constexpr std::string_view kWorkerError = "disk:worker";
inline constexpr std::string_view kResultError = "disk:result";
inline constexpr std::string_view kExpired = "disk:expired";
inline constexpr std::string_view kProgressEvent = "disk-space-progress";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::size_t kMaxPendingCancels = 32;
inline constexpr std::uint64_t kPendingCancelSeconds = 60;

// 1 to 80 characters of ASCII letters, digits, "-", "." and "_".
bool is_valid_job_id(std::string_view job_id);

struct DiskScanJob {
  explicit DiskScanJob(std::string id) : job_id(std::move(id)) {}
  std::string job_id;
  std::atomic<bool> cancel{false};
  std::atomic<bool> release{false};
};

class DiskSpaceState {
 public:
  explicit DiskSpaceState(os::Env& env) : env_(env) {}
  os::Env& env() const { return env_; }

 private:
  friend base::Result<std::shared_ptr<DiskScanJob>> begin_disk_job(DiskSpaceState&, std::string_view);
  friend bool cancel_disk_job(DiskSpaceState&, std::string_view, bool);
  friend base::Result<std::shared_ptr<const DiskScanResult>> finish_disk_job(
      DiskSpaceState&, const std::shared_ptr<DiskScanJob>&, base::Result<std::shared_ptr<DiskScanResult>>);
  friend base::Result<std::shared_ptr<const DiskScanResult>> find_disk_result(DiskSpaceState&, std::string_view);
  friend void cancel_disk_space_jobs(DiskSpaceState&);

  struct PendingCancel {
    std::string job_id;
    std::uint64_t at_ms;
  };
  void drop_expired_cancels();

  os::Env& env_;
  std::mutex mutex_;
  std::vector<PendingCancel> pending_;
  std::shared_ptr<DiskScanJob> running_;
  std::shared_ptr<const DiskScanResult> result_;
};

base::Result<std::shared_ptr<DiskScanJob>> begin_disk_job(DiskSpaceState& state, std::string_view job_id);
// Whether a running scan of that id was signalled.
bool cancel_disk_job(DiskSpaceState& state, std::string_view job_id, bool release);
// The stored result, or the outcome's error ("disk:cancelled" for a released job).
base::Result<std::shared_ptr<const DiskScanResult>> finish_disk_job(
    DiskSpaceState& state, const std::shared_ptr<DiskScanJob>& job,
    base::Result<std::shared_ptr<DiskScanResult>> outcome);
// The stored result of that job, or "disk:expired".
base::Result<std::shared_ptr<const DiskScanResult>> find_disk_result(DiskSpaceState& state, std::string_view job_id);
// At exit: stops a running scan, which then keeps nothing, and drops the result.
void cancel_disk_space_jobs(DiskSpaceState& state);

// What the command needs around the state: a way to run blocking work (false
// when the task ended without an outcome), where progress goes, and the
// limits and hooks of the scan.
struct DiskSpaceContext {
  DiskSpaceState& state;
  std::function<bool(const std::function<void()>& work)> run_blocking;
  std::function<void(std::string_view payload_json)> emit_progress;
  DiskScanLimits limits;
  DiskScanHooks hooks;
};

// The command's body, after the command layer read `request`.
base::Result<payload::Json> run_disk_space_request(DiskSpaceContext& context, std::string_view window_label,
                                                   const Request& request);

}  // namespace native_runtime::disk_space
