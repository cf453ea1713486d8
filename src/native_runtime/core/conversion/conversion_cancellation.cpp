/*
 * Cancels the running conversion by raising the stop request and then ending the child processes
 * that are known by id, from the single slot and from the two registries.
 */
#include "native_runtime/core/conversion/conversion_cancellation.h"

#include "native_runtime/core/conversion/conversion_guard.h"
#include "os/process.h"

namespace native_runtime::core::conversion {

void ChildProcessRegistry::add(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  ids_.insert(pid);
}

void ChildProcessRegistry::remove(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  ids_.erase(pid);
}

std::vector<std::uint32_t> ChildProcessRegistry::snapshot() const {
  std::lock_guard lock(mutex_);
  return {ids_.begin(), ids_.end()};
}

void kill_tracked_child_processes() {
  // Raised before the kills, so a job that wakes because its child died already finds the request
  // set.
  core::conversion::request_conversion_stop();
  os::kill_process_tree(core::conversion::take_conversion_child());
  for (const ChildProcessRegistry* registry : {&VIDEO_CHILD_PROCESSES, &EXCEL_CHILD_PROCESSES}) {
    for (std::uint32_t pid : registry->snapshot()) os::kill_process_tree(pid);
  }
}

}  // namespace native_runtime::core::conversion
