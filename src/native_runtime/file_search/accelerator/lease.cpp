/*
 * Ties the service process to its client through one detached thread that polls the client's
 * pidfd. Two shared flags connect it with the connection: the lease sets "released" to end the
 * watch, the watcher sets "stop" when the client is gone. The caller must keep the returned lease
 * for as long as the connection runs, because destroying it ends the watch.
 */
#include "native_runtime/file_search/accelerator/lease.h"

#include <poll.h>
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "native_runtime/file_search/accelerator/identity.h"
#include "os/unix_socket.h"

namespace native_runtime::file_search::accelerator {

namespace {

constexpr std::string_view kLogTarget = "file_search::accelerator";

// A pidfd becomes readable when its process ends. A timeout and an interrupted poll both give
// false, and the caller polls again.
bool wait_for_exit(int pidfd, std::chrono::milliseconds timeout) {
  pollfd entry{pidfd, POLLIN, 0};
  const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  return ready > 0;
}

}  // namespace

void watch_parent_lease(std::shared_ptr<std::atomic<bool>> released, std::shared_ptr<std::atomic<bool>> stop,
                        os::UniqueFd client_pidfd, const ReportStopped& report_stopped, os::Clock& clock) {
  while (!released->load()) {
    // Each timeout leads back to the loop condition, so a release is noticed within about 200 ms.
    if (!wait_for_exit(client_pidfd.get(), kLeaseWaitStep)) continue;
    stop->store(true);
    base::log::info(kLogTarget, std::string(kParentLeaseThreadName) + ": client process ended");
    // 15 steps of 200 ms give the connection 3 s to see the stop flag and release its lease.
    for (int step = 0; step < kLeaseGraceSteps; ++step) {
      if (released->load()) return;
      clock.sleep_for(kLeaseWaitStep);
    }
    base::log::warn(kLogTarget, std::string(kParentLeaseThreadName) + ": connection did not end, exiting");
    if (report_stopped) report_stopped();
    // _Exit does not flush stdio buffers, so this has to come first.
    std::fflush(nullptr);
    // Other threads are still inside the connection: no static destructors.
    std::_Exit(0);
  }
}

base::Result<ParentLease> hold_parent_lease(int client_pidfd, std::shared_ptr<std::atomic<bool>> stop,
                                            ReportStopped report_stopped, os::Clock& clock) {
  // The thread gets its own descriptor, so the caller may close the original.
  auto pidfd = os::duplicate_fd(client_pidfd);
  if (!pidfd) return base::fail(std::string(kIdentityError));
  auto released = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread watcher([released, stop = std::move(stop), pidfd = std::move(*pidfd),
                         report_stopped = std::move(report_stopped), &clock]() mutable {
      // The kernel keeps 15 bytes of a thread's name; the log has all of it.
      const std::string kernel_name(kParentLeaseThreadName.substr(0, 15));
      ::pthread_setname_np(::pthread_self(), kernel_name.c_str());
      watch_parent_lease(released, stop, std::move(pidfd), report_stopped, clock);
    });
    watcher.detach();
  } catch (const std::system_error&) {
    return base::fail("file-search:service-start");
  }
  base::log::debug(kLogTarget, std::string("started ") + std::string(kParentLeaseThreadName));
  return ParentLease(std::move(released));
}

}  // namespace native_runtime::file_search::accelerator
