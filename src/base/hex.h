#pragma once
// Hexadecimal text of bytes: lower-case digits out, either case in.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

namespace detail {
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
}

// The lower-case digit of the low four bits of `value`.
constexpr char hex_digit(unsigned value) { return detail::kLowerHexDigits[value & 0xF]; }

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }
constexpr bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Two lower-case digits per byte, first byte first.
void append_hex(std::string& out, std::span<const std::uint8_t> bytes);
std::string hex_encode(std::span<const std::uint8_t> bytes);

// The bytes an even number of digits of either case stand for; none for an
// odd length or any other character.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// "%XX" with two hex digits of either case becomes that byte; anything else
// stays as written.
std::string percent_decode(std::string_view text);

}  // namespace base
