#pragma once
// Collecting what an ffmpeg child writes, in one poll loop on this thread
// over the child's pidfd, its two output pipes and an optional cancel
// descriptor: no reader threads. The loop ends with the child's end and both
// pipes closed, or first with a cancel, a time-out, an output over its cap or
// a failed read or wait; those leave no process behind (the child's whole
// tree is ended and the child reaped) and keep none of the output.
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "os/process.h"

namespace native_runtime::media {

struct ChildOutputLimits {
  // The most bytes kept of each stream; one more ends the loop.
  std::size_t stdout_cap = std::numeric_limits<std::size_t>::max();
  std::size_t stderr_cap = std::numeric_limits<std::size_t>::max();
  // Readable once the work is to stop (-1: nothing cancels it).
  int cancel_fd = -1;
  // Counted from the call; none: no limit.
  std::optional<std::chrono::milliseconds> time_limit;
  // The most bytes one read takes from a pipe.
  std::size_t read_piece = 64 * 1024;
  // When set, standard output is handed here as it arrives instead of being
  // kept (the cap then does not apply to it).
  std::function<void(std::string_view)> on_stdout;
  // Called once the child has ended (or is about to be ended by the loop)
  // and before it is reaped, so that a registry holding its id lets go while
  // the id still names this child.
  std::function<void()> before_reap;
};

enum class ChildOutputEnd { Completed, Cancelled, TimedOut, OutputTooLarge, Failed };

struct ChildOutput {
  ChildOutputEnd end = ChildOutputEnd::Failed;
  std::string stdout_bytes;
  std::string stderr_bytes;
  os::ExitStatus status;  // of a completed child
  std::string failure;    // the system's text of a failed read or wait
};

// The child must have been started with both output streams piped; the loop
// takes the pipes. Each time anything happens, the ends are tested in this
// order: cancel, time limit, then the child's own progress.
ChildOutput collect_child_output(os::Child& child, const ChildOutputLimits& limits);

}  // namespace native_runtime::media
