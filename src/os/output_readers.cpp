#include "os/output_readers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/utf8.h"

namespace os {

void capture_pipe_head(UniqueFd pipe, std::promise<std::vector<std::uint8_t>> head) {
  std::vector<std::uint8_t> kept;
  kept.reserve(kPipeHeadBytes);
  std::uint8_t buffer[kPipeHeadBytes];
  while (true) {
    const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Keep reading once the head is full so the child can go on writing.
    const std::size_t room = kPipeHeadBytes - kept.size();
    const std::size_t take = std::min(room, static_cast<std::size_t>(n));
    kept.insert(kept.end(), buffer, buffer + take);
  }
  // set_value on a promise whose future is gone stores into nothing.
  head.set_value(std::move(kept));
  pipe.reset();
}

std::string read_handle_to_end(UniqueFd pipe) {
  std::string bytes;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  pipe.reset();
  return base::utf8_lossy(bytes);
}

}  // namespace os
