#pragma once
// The accelerator link's stream: one connected, non-blocking Unix stream
// socket. Every read and write waits in poll steps of 100 ms on the socket
// (and, on the service's side, the client's pidfd once the handshake has it);
// the cancel flag is read between steps and a wait gives up after 45 s. Every
// failure carries "local search service I/O" and reaches the framing as
// "file-search:service-disconnected".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/file_search/worker/frame.h"
#include "os/fd.h"
#include "os/unix_socket.h"

namespace os {
class Env;
}

namespace native_runtime::file_search::accelerator {

inline constexpr std::chrono::milliseconds kPipeWaitLimit{45000};
inline constexpr std::chrono::milliseconds kPipePollStep{100};
inline constexpr std::string_view kPipeIoError = "local search service I/O";

enum class PipeFailure { Aborted, TimedOut, BrokenPipe, General };

struct PipeError {
  PipeFailure kind = PipeFailure::BrokenPipe;
  std::string_view text() const { return kPipeIoError; }
};

template <class T>
using PipeResult = std::expected<T, PipeError>;

// What the kernel recorded of the client when the server accepted it: the
// "token" the identity and access checks use, never re-read later.
struct ClientToken {
  os::PeerCredentials credentials;
  std::vector<std::uint32_t> groups;
  std::uint64_t accepted_ticks = 0;  // os::boot_time_ticks() at accept
};

class AcceleratorPipe {
 public:
  AcceleratorPipe(os::Env& env, os::UniqueFd socket, std::shared_ptr<const std::atomic<bool>> cancel);
  AcceleratorPipe(AcceleratorPipe&&) noexcept = default;
  AcceleratorPipe& operator=(AcceleratorPipe&&) noexcept = default;

  int fd() const { return socket_.get(); }
  os::Env& env() const { return *env_; }
  // The cancel flag is set, or the stop handle's process has ended.
  bool abandoned() const;
  bool stop_signalled() const;
  int stop_handle() const { return stop_.get(); }
  // Replaces (and closes) an earlier stop handle.
  void set_stop_handle(os::UniqueFd pidfd) { stop_ = std::move(pidfd); }

  // The client as captured at accept (server side only).
  const std::optional<ClientToken>& client() const { return client_; }
  void set_client(ClientToken token) { client_ = std::move(token); }

 private:
  os::Env* env_;
  os::UniqueFd socket_;
  std::shared_ptr<const std::atomic<bool>> cancel_;
  os::UniqueFd stop_;
  std::optional<ClientToken> client_;
};

// 0 for an empty buffer (even when cancelled) and when the other end closed.
PipeResult<std::size_t> accelerator_pipe_read(AcceleratorPipe& pipe, std::span<char> buffer);
// At least one byte, or a failure.
PipeResult<std::size_t> accelerator_pipe_write(AcceleratorPipe& pipe, std::string_view bytes);
// Waits until `fd` shows `events` (POLLIN, POLLOUT): 100 ms steps, the cancel
// flag and the stop handle between them, 45 s from the start.
PipeResult<void> wait_pipe_io(const AcceleratorPipe& pipe, int fd, short events);

// The framing's view of a pipe: whole reads and whole writes.
class AcceleratorPipeStream final : public FrameStream {
 public:
  explicit AcceleratorPipeStream(AcceleratorPipe& pipe) : pipe_(pipe) {}
  [[nodiscard]] bool read_exact(std::span<char> buffer) override;
  [[nodiscard]] bool write_all(std::string_view bytes) override;
  [[nodiscard]] bool flush() override { return true; }

 private:
  AcceleratorPipe& pipe_;
};

// The captured client's user must be `expected_sid`; the token it was
// captured with is the answer. "file-search:identity".
base::Result<ClientToken> check_client_identity(const AcceleratorPipe& pipe, std::string_view expected_sid);

// Ties the pipe to the client process `pid`: a pidfd of the connected peer
// (taken from the socket, or opened by pid and confirmed to have started
// before the accept) becomes the stop handle, replacing an earlier one. A
// process that cannot be held, or whose pid is not the captured one, is
// "file-search:identity" and leaves the handle as it was.
base::Status check_client_process(AcceleratorPipe& pipe, std::uint32_t pid);

}  // namespace native_runtime::file_search::accelerator
