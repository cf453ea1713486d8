#pragma once
// Unicode rules the tools share, from ICU where it matters: the full
// lower-case mapping of the root locale, blank tests over the White_Space
// property (base::trim_unicode in strings.h), and counting and cutting by
// scalar values.
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Full lower-case mapping (one character may become several).
std::string unicode_lower(std::string_view utf8);

// Empty or White_Space only.
bool is_unicode_blank(std::string_view utf8);

// How many Unicode scalar values the text holds (an invalid byte counts as one).
std::size_t scalar_count(std::string_view utf8);

// The first `count` Unicode scalar values.
std::string_view first_scalars(std::string_view utf8, std::size_t count);

}  // namespace base
