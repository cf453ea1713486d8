#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string ascii_lower(std::string_view text);
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

// Unicode White_Space characters (the set a "trim" removes).
bool is_unicode_whitespace(char32_t c);
// Removes leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);
// Removes ASCII blanks, tabs and line ends only.
std::string_view trim_ascii(std::string_view text);

// Decimal u64 with an optional single leading '+', nothing else allowed.
std::optional<unsigned long long> parse_u64(std::string_view text);

// The non-empty pieces of `text` between runs of `separator`.
std::vector<std::string_view> split_nonempty(std::string_view text, char separator);

}  // namespace base
