#pragma once
// Which texts of a batch need translating into the target language.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace native_runtime::local_translation {

// Han characters: U+3400-U+9FFF and U+20000-U+3134F.
bool text_in_target_language(std::string_view text, std::string_view target);
std::vector<std::size_t> select_texts_to_translate(std::span<const std::string> texts, std::string_view target);

}  // namespace native_runtime::local_translation
