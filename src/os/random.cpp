/*
 * Draws random bytes from the kernel into a caller's buffer, and builds hexadecimal text on top of
 * that same fill.
 */
#include "os/random.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "base/hex.h"

namespace os {

OsStatus fill_random(std::span<std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

OsResult<std::string> random_hex(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  // A failed fill returns before encoding, so the vector's initial zeros never come out as a
  // token.
  if (auto filled = fill_random(bytes); !filled) return std::unexpected(filled.error());
  return base::hex_encode(bytes);
}

}  // namespace os
