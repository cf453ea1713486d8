#pragma once
// Failures are values: every fallible call returns Result<T> whose error is the
// text that eventually reaches the caller (a code such as "file-search:cancelled"
// or a sentence).
//
// A result cannot be dropped silently: Expected is std::expected marked
// [[nodiscard]], and a caller that really has nothing to do with a failure says
// why through ignore_result(call, "why").
#include <cstddef>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace base {

template <class T, class E>
class [[nodiscard]] Expected : public std::expected<T, E> {
 public:
  using Base = std::expected<T, E>;
  using Base::Base;

  constexpr Expected() = default;
  constexpr Expected(const Base& other) : Base(other) {}
  constexpr Expected(Base&& other) noexcept(std::is_nothrow_move_constructible_v<Base>) : Base(std::move(other)) {}
};

// Compares as the std::expected they are; without this, std::expected's
// comparison with a plain value would take the other Expected as that value.
template <class T, class E, class U, class G>
constexpr bool operator==(const Expected<T, E>& a, const Expected<U, G>& b) {
  return static_cast<const std::expected<T, E>&>(a) == static_cast<const std::expected<U, G>&>(b);
}

template <class T, class E, class G>
constexpr bool operator==(const Expected<T, E>& a, const std::unexpected<G>& b) {
  return static_cast<const std::expected<T, E>&>(a) == b;
}

template <class T>
using Result = Expected<T, std::string>;
using Status = Expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

inline Status ok() { return {}; }

// Why a dropped result is safe to drop; a non-empty literal, written at the call.
class IgnoreReason {
 public:
  template <std::size_t N>
  consteval IgnoreReason(const char (&)[N]) {
    static_assert(N > 1, "say why the result may be dropped");
  }
};

// Drops a result that the caller has no use for, saying why at the call.
template <class T>
constexpr void ignore_result(T&&, IgnoreReason) noexcept {}

// The system's message for an errno value followed by " (os error N)".
std::string os_error_text(int code);
// os_error_text(errno), read at the call.
std::string last_os_error_text();

}  // namespace base
