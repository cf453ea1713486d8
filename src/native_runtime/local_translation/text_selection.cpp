/*
 * Decides by counting Han characters and ASCII letters which texts of a batch still need
 * translating, and returns their positions in input order.
 */
#include "native_runtime/local_translation/text_selection.h"

#include "base/utf8.h"

namespace native_runtime::local_translation {
namespace {

bool is_han(char32_t c) { return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0x20000 && c <= 0x3134F); }

}  // namespace

bool text_in_target_language(std::string_view text, std::string_view target) {
  std::size_t han = 0;
  std::size_t ascii_letters = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = base::next_code_point(text, i);
    if (is_han(c))
      ++han;
    else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      ++ascii_letters;
  }
  if (target == "en") return han == 0;
  // Mixed text passes once Han characters reach half the ASCII letters: 2 Han with 4 letters gives
  // 4 >= 4, with 5 letters it fails.
  if (han > 0 && 2 * han >= ascii_letters) return true;
  // Digits, punctuation or empty text hold neither kind and are left alone.
  return han == 0 && ascii_letters == 0;
}

std::vector<std::size_t> select_texts_to_translate(std::span<const std::string> texts, std::string_view target) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (!text_in_target_language(texts[i], target)) positions.push_back(i);
  return positions;
}

}  // namespace native_runtime::local_translation
