#pragma once
// The Unicode rules that searches, notes and phrases share, from ICU: the
// full lower-case mapping of the root locale and the White_Space property.
#include <cstddef>
#include <string>
#include <string_view>

namespace clipboard_history {

// Full lower-case mapping (one character may become several).
std::string lower_case(std::string_view utf8);

bool is_white_space(char32_t code_point);
// Without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view utf8);
// Empty or White_Space only.
bool is_blank(std::string_view utf8);

// The first `count` Unicode scalar values.
std::string_view first_scalars(std::string_view utf8, std::size_t count);

}  // namespace clipboard_history
