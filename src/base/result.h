#pragma once
// Failures are values: every fallible call returns Result<T> whose error is the
// text that eventually reaches the caller (a code such as "file-search:cancelled"
// or a sentence).
#include <expected>
#include <string>
#include <utility>

namespace base {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

inline Status ok() { return {}; }

// The system's message for an errno value followed by " (os error N)".
std::string os_error_text(int code);
// os_error_text(errno), read at the call.
std::string last_os_error_text();

}  // namespace base
