#pragma once
// The service lives as long as its client: a watcher thread holds a pidfd of
// the client process; when that process ends it sets the stop flag, and if
// the connection has not let go of its lease within 3 s it reports the
// service stopped and ends the process with exit code 0.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "os/fd.h"
#include "os/system_env.h"

namespace native_runtime::file_search::accelerator {

inline constexpr std::string_view kParentLeaseThreadName = "file-search-parent-lease";
inline constexpr std::chrono::milliseconds kLeaseWaitStep{200};
inline constexpr int kLeaseGraceSteps = 15;

// Released when the connection ends (on destruction at the latest).
class ParentLease {
 public:
  explicit ParentLease(std::shared_ptr<std::atomic<bool>> released) : released_(std::move(released)) {}
  ParentLease(ParentLease&&) noexcept = default;
  ParentLease& operator=(ParentLease&&) noexcept = default;
  ~ParentLease() { release(); }
  void release() {
    if (released_) released_->store(true);
  }

 private:
  std::shared_ptr<std::atomic<bool>> released_;
};

// Called by the watcher before it ends the process; may be empty.
using ReportStopped = std::function<void()>;

// Starts the watcher on a copy of `client_pidfd`. "file-search:identity" when
// the pidfd cannot be copied, "file-search:service-start" when the thread
// cannot be started. The thread is not joined. The grace after the client's
// end runs on `clock`, which must outlive the thread.
base::Result<ParentLease> hold_parent_lease(int client_pidfd, std::shared_ptr<std::atomic<bool>> stop,
                                            ReportStopped report_stopped, os::Clock& clock = os::system_clock());

// The watcher's body; it owns the pidfd.
void watch_parent_lease(std::shared_ptr<std::atomic<bool>> released, std::shared_ptr<std::atomic<bool>> stop,
                        os::UniqueFd client_pidfd, const ReportStopped& report_stopped, os::Clock& clock);

}  // namespace native_runtime::file_search::accelerator
