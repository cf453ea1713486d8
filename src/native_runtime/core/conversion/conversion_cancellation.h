#pragma once
// Stopping whatever conversion runs: the cancel request every conversion
// polls, the tracked child the running job waits for, and two registries of
// children that no single slot can hold (the ffmpeg processes of the video
// workers, the LibreOffice processes of an Excel rendering). A cancel ends
// them all at once, so a job notices the request without waiting for its
// programs. Below the tools so that any tool can link it.
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace native_runtime::core::conversion {

// A set of process ids under its own lock. An owner adds an id right after
// its child started and removes it before reaping the child, so an id here
// always names a live child of ours (the tree kill refuses anything else).
class ChildProcessRegistry {
 public:
  void add(std::uint32_t pid);
  void remove(std::uint32_t pid);
  std::vector<std::uint32_t> snapshot() const;

 private:
  // A holder that threw left the set whole (each step is one insert or
  // erase), so the lock stays in use after it.
  mutable std::mutex mutex_;
  std::set<std::uint32_t> ids_;
};

inline ChildProcessRegistry VIDEO_CHILD_PROCESSES;
inline ChildProcessRegistry EXCEL_CHILD_PROCESSES;

// The body of cancel_convert: raises the cancel request, ends the tracked
// child's tree and clears the slot, then ends the tree of every id of the
// video and then the Excel registry, each copied under its lock and ended
// outside it. The registries keep their ids; their owners remove them.
void kill_tracked_child_processes();

}  // namespace native_runtime::core::conversion
