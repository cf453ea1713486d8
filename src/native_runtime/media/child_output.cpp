/*
 * Gathers a child process's output and exit status in a single poll loop. Each round waits on the
 * cancel descriptor, the child's pidfd and whichever pipes are open, then reads at most one piece
 * from each ready pipe. Every early ending goes through one path that discards the output and
 * reaps the child.
 */
#include "native_runtime/media/child_output.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "base/result.h"

namespace native_runtime::media {

namespace {

struct Stream {
  os::UniqueFd fd;
  // Points into the result being built, which must stay in place while the loop runs.
  std::string* bytes;
  std::size_t cap;
};

}  // namespace

ChildOutput collect_child_output(os::Child& child, const ChildOutputLimits& limits) {
  using clock = std::chrono::steady_clock;
  ChildOutput output;
  const bool limited = limits.time_limit.has_value();
  // Meaningless without a limit; it is read only when `limited` is set.
  const clock::time_point deadline = clock::now() + limits.time_limit.value_or(std::chrono::milliseconds(0));
  Stream streams[2] = {{child.take_stdout(), &output.stdout_bytes, limits.stdout_cap},
                       {child.take_stderr(), &output.stderr_bytes, limits.stderr_cap}};
  bool exited = false;
  // At least 1, since a read of zero bytes returns 0 and would pass for the end of the stream.
  const std::size_t piece = std::max<std::size_t>(limits.read_piece, 1);
  std::vector<char> buffer(piece);
  bool reap_announced = false;
  const auto announce_reap = [&] {
    // A failed wait announces first and then enters `lost`, which announces too; the flag keeps it
    // to one call.
    if (reap_announced) return;
    reap_announced = true;
    if (limits.before_reap) limits.before_reap();
  };

  const auto lost = [&](ChildOutputEnd end, std::string failure = {}) {
    for (Stream& stream : streams) stream.fd.reset();
    announce_reap();
    os::kill_process_tree_and_reap(child);
    output.stdout_bytes.clear();
    output.stdout_bytes.shrink_to_fit();
    output.stderr_bytes.clear();
    output.stderr_bytes.shrink_to_fit();
    output.end = end;
    output.failure = std::move(failure);
    return std::move(output);
  };
  const auto past_deadline = [&] { return limited && clock::now() >= deadline; };

  while (true) {
    // Exit alone is not enough: the pipes may still hold unread output.
    if (exited && !streams[0].fd && !streams[1].fd) {
      announce_reap();
      auto status = child.wait();
      if (!status) return lost(ChildOutputEnd::Failed, status.error());
      output.status = *status;
      output.end = ChildOutputEnd::Completed;
      return output;
    }
    int timeout_ms = -1;
    if (limited) {
      // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on a zero timeout.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left <= 0) return lost(ChildOutputEnd::TimedOut);
      timeout_ms = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    pollfd fds[4];
    nfds_t count = 0;
    int cancel_slot = -1, exit_slot = -1, stream_slot[2] = {-1, -1};
    if (limits.cancel_fd >= 0) {
      cancel_slot = static_cast<int>(count);
      fds[count++] = {limits.cancel_fd, POLLIN, 0};
    }
    // An ended child's pidfd stays readable and would wake every poll while a pipe is open.
    if (!exited) {
      exit_slot = static_cast<int>(count);
      fds[count++] = {child.pidfd(), POLLIN, 0};
    }
    for (int i = 0; i < 2; ++i) {
      if (!streams[i].fd) continue;
      stream_slot[i] = static_cast<int>(count);
      fds[count++] = {streams[i].fd.get(), POLLIN, 0};
    }
    if (::poll(fds, count, timeout_ms) < 0) {
      // The next round works out the remaining time afresh.
      if (errno == EINTR) continue;
      return lost(ChildOutputEnd::Failed, base::last_os_error_text());
    }
    if (cancel_slot >= 0 && fds[cancel_slot].revents != 0) return lost(ChildOutputEnd::Cancelled);
    if (past_deadline()) return lost(ChildOutputEnd::TimedOut);
    for (int i = 0; i < 2; ++i) {
      if (stream_slot[i] < 0 || fds[stream_slot[i]].revents == 0) continue;
      Stream& stream = streams[i];
      const bool streamed = i == 0 && limits.on_stdout;
      // Never more than one byte past the cap is read.
      const std::size_t room = stream.cap - std::min(stream.cap, stream.bytes->size());
      // With a cap of 100 and a piece of 64, the reads ask for 64 and then 37 bytes; byte 101
      // proves the excess.
      const std::size_t want = streamed || room >= piece ? piece : room + 1;
      const ssize_t n = ::read(stream.fd.get(), buffer.data(), want);
      if (n > 0) {
        if (streamed) {
          limits.on_stdout(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
          continue;
        }
        stream.bytes->append(buffer.data(), static_cast<std::size_t>(n));
        if (stream.bytes->size() > stream.cap) return lost(ChildOutputEnd::OutputTooLarge);
      } else if (n == 0) {
        // A closed stream gets no slot in later rounds.
        stream.fd.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return lost(ChildOutputEnd::Failed, base::last_os_error_text());
      }
    }
    if (exit_slot >= 0 && fds[exit_slot].revents != 0) exited = true;  // reaped once the pipes are done
  }
}

}  // namespace native_runtime::media
