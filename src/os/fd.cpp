#include "os/fd.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace os {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);  // close() is not retried: the fd is gone either way
  fd_ = fd;
}

namespace {

// Keeps a write to a closed pipe from killing the process: SIGPIPE is blocked
// for this thread during the write and a signal it raised is consumed before
// the old mask returns.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
  }
  ~SigpipeGuard() {
    if (raised_ && !already_pending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  void note_epipe() { raised_ = true; }

 private:
  sigset_t pipe_set_;
  sigset_t old_mask_;
  bool already_pending_ = false;
  bool raised_ = false;
};

}  // namespace

base::Status write_all(int fd, std::string_view data) {
  SigpipeGuard guard;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EPIPE) guard.note_epipe();
      return base::fail(base::os_error_text(error));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Result<std::size_t> write_some(int fd, std::string_view data) {
  SigpipeGuard guard;
  while (true) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN) return std::size_t{0};
    if (error == EPIPE) guard.note_epipe();
    return base::fail(base::os_error_text(error));
  }
}

base::Result<std::string> read_all(int fd) {
  std::string out;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::last_os_error_text());
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace os
