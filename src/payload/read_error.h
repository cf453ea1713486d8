#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace payload {

// A reader failure. Text readers attach " at line L column C" once, where the
// failure is first noticed; value readers never do.
struct ReadError {
  std::string text;
  bool positioned = false;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

inline std::unexpected<ReadError> read_fail(std::string text) {
  return std::unexpected<ReadError>(ReadError{std::move(text), false});
}

enum class Kind { Null, Bool, Number, String, Array, Object };

struct Number {
  enum class Tag { Unsigned, Signed, Float } tag = Tag::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

namespace messages {

// A page's value is quoted in an error text up to this many bytes, cut at a
// character boundary and followed by "…", so a huge bad argument cannot make
// a huge answer.
inline constexpr std::size_t kQuotedValueBytes = 64;
inline constexpr std::string_view kQuotedValueCut = "\u2026";  // …

// Descriptions of a found value ("UNEXPECTED").
std::string describe_bool(bool value);
std::string describe_number(const Number& n);
std::string describe_string(std::string_view text);
inline constexpr std::string_view kNull = "null";
inline constexpr std::string_view kSequence = "sequence";
inline constexpr std::string_view kMap = "map";

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string one_of(std::span<const std::string_view> names);

std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);
std::string unknown_field(std::string_view name, std::span<const std::string_view> fields);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string untagged_mismatch(std::string_view enum_name);
// "struct NAME with M elements" / "with 1 element"
std::string struct_with_elements(std::string_view name, std::size_t count);

}  // namespace messages
}  // namespace payload
