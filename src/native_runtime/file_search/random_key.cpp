/*
 * Gathers bytes from getrandom until the buffer is full, since one call may deliver fewer than
 * asked, then spells each byte as two digits, high half first: 0x3f becomes "3f".
 */
#include "native_runtime/file_search/random_key.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace native_runtime::file_search {

std::optional<std::string> random_hex_key(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t n = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (n < 0) {
      // An interrupted call is repeated; another error yields no key, not a shorter one.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (const unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace native_runtime::file_search
