/*
 * Moves bytes over the connected socket without blocking inside recv or send: both are tried
 * first, and when the kernel would block, wait_pipe_io waits and the call is tried again. The
 * stream class loops over these partial transfers to give the framing whole buffers. The client
 * checks work on the token stored in the pipe, so set_client has to come first.
 * check_client_process also stores the pidfd that abandoned() and the waits watch; until then only
 * the cancel flag can abort a wait.
 */
#include "native_runtime/file_search/accelerator/pipe.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

#include "native_runtime/file_search/accelerator/identity.h"
#include "os/env.h"

namespace native_runtime::file_search::accelerator {

namespace {

std::unexpected<PipeError> pipe_fail(PipeFailure kind) { return std::unexpected(PipeError{kind}); }

}  // namespace

AcceleratorPipe::AcceleratorPipe(os::Env& env, os::UniqueFd socket, std::shared_ptr<const std::atomic<bool>> cancel)
    : env_(&env), socket_(std::move(socket)), cancel_(std::move(cancel)) {}

// Without a stop handle there is no process to watch, and that counts as not signalled.
bool AcceleratorPipe::stop_signalled() const { return stop_.valid() && os::pidfd_process_exited(stop_.get()); }

bool AcceleratorPipe::abandoned() const { return (cancel_ && cancel_->load()) || stop_signalled(); }

PipeResult<void> wait_pipe_io(const AcceleratorPipe& pipe, int fd, short events) {
  // Taken afresh for each wait, so the limit bounds one stretch of silence, not a whole frame that
  // arrives in pieces.
  const auto deadline = pipe.env().monotonic_millis() + static_cast<std::uint64_t>(kPipeWaitLimit.count());
  for (;;) {
    if (pipe.abandoned()) return pipe_fail(PipeFailure::Aborted);
    if (pipe.env().monotonic_millis() > deadline) return pipe_fail(PipeFailure::TimedOut);
    pollfd entries[2] = {{fd, events, 0}, {pipe.stop_handle(), POLLIN, 0}};
    const nfds_t count = pipe.stop_handle() >= 0 ? 2 : 1;
    // The cancel flag is no descriptor and cannot wake poll, so the short step bounds how late a
    // cancel is noticed.
    const int ready = ::poll(entries, count, static_cast<int>(kPipePollStep.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return pipe_fail(PipeFailure::BrokenPipe);
    }
    // Looked at before the socket: if both fire in one step, the client's exit wins over bytes
    // still waiting.
    if (count == 2 && entries[1].revents != 0) return pipe_fail(PipeFailure::Aborted);
    // Errors and hang-ups come back from the I/O call itself.
    if (entries[0].revents != 0) return {};
  }
}

PipeResult<std::size_t> accelerator_pipe_read(AcceleratorPipe& pipe, std::span<char> buffer) {
  if (buffer.empty()) return 0;
  if (pipe.abandoned()) return pipe_fail(PipeFailure::Aborted);
  for (;;) {
    const ssize_t n = ::recv(pipe.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // A reset counts as a plain close, so callers see 0 in both cases.
    if (errno == ECONNRESET) return 0;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return pipe_fail(PipeFailure::BrokenPipe);
    if (auto ready = wait_pipe_io(pipe, pipe.fd(), POLLIN); !ready) return std::unexpected(ready.error());
  }
}

PipeResult<std::size_t> accelerator_pipe_write(AcceleratorPipe& pipe, std::string_view bytes) {
  if (bytes.empty()) return 0;
  if (pipe.abandoned()) return pipe_fail(PipeFailure::Aborted);
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE could
    // end the process.
    const ssize_t n = ::send(pipe.fd(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return pipe_fail(PipeFailure::BrokenPipe);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return pipe_fail(PipeFailure::BrokenPipe);
    if (auto ready = wait_pipe_io(pipe, pipe.fd(), POLLOUT); !ready) return std::unexpected(ready.error());
  }
}

bool AcceleratorPipeStream::read_exact(std::span<char> buffer) {
  while (!buffer.empty()) {
    auto n = accelerator_pipe_read(pipe_, buffer);
    if (!n || *n == 0) return false;
    // For a 10-byte buffer, a read of 4 leaves a span of 6 for the next round. If the peer closes
    // then, the result is false although 4 bytes were already stored.
    buffer = buffer.subspan(*n);
  }
  return true;
}

bool AcceleratorPipeStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = accelerator_pipe_write(pipe_, bytes);
    if (!n || *n == 0) return false;
    bytes.remove_prefix(*n);
  }
  return true;
}

base::Result<ClientToken> check_client_identity(const AcceleratorPipe& pipe, std::string_view expected_sid) {
  if (!pipe.client()) return base::fail(std::string(kIdentityError));
  auto sid = current_user_sid(pipe.client()->credentials);
  if (!sid || *sid != expected_sid) return base::fail(std::string(kIdentityError));
  return *pipe.client();
}

base::Status check_client_process(AcceleratorPipe& pipe, std::uint32_t pid) {
  const auto& client = pipe.client();
  // The sign is tested before the cast, since a negative pid would turn into a large unsigned
  // number.
  if (!client || client->credentials.pid <= 0 || static_cast<std::uint32_t>(client->credentials.pid) != pid)
    return base::fail(std::string(kIdentityError));
  auto pidfd = os::socket_peer_pidfd(pipe.fd(), client->credentials, client->accepted_ticks);
  // Tested once the pidfd is held; from then on it stays tied to that process even if the pid
  // number is reused.
  if (!pidfd || os::pidfd_process_exited(pidfd->get())) return base::fail(std::string(kIdentityError));
  pipe.set_stop_handle(std::move(*pidfd));
  return base::ok();
}

}  // namespace native_runtime::file_search::accelerator
