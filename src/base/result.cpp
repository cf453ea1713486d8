#include "base/result.h"

#include <cerrno>
#include <cstring>

namespace base {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  std::string out = text ? text : "Unknown error";
  out += " (os error ";
  out += std::to_string(code);
  out += ")";
  return out;
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace base
