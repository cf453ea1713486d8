#pragma once
// An owned file descriptor, closed when it goes out of scope, plus the few raw
// read and write loops the process and file helpers share.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace os {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and takes `fd`.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes every byte, retrying on EINTR and short writes. A pipe whose reader is
// gone fails with EPIPE's text instead of raising SIGPIPE in this process.
base::Status write_all(int fd, std::string_view data);

// One write of as much as the descriptor takes now: the byte count (0 when a
// non-blocking descriptor is full). Like write_all, never raises SIGPIPE.
base::Result<std::size_t> write_some(int fd, std::string_view data);

// Reads until end of data. A read error ends the reading and is reported.
base::Result<std::string> read_all(int fd);

}  // namespace os
