// The search-term matcher over a term and a text from outside (query terms
// from the page, names and folders from disk): the first byte gives the
// term's length, the rest is the term and then the text. Levels stay 0 to 4,
// plain levels agree with the plain search, and a pinyin level needs a term
// of 2 to 63 letters and digits with a letter.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "pinyin/pinyin.h"

namespace {

bool stage_possible(std::string_view term) {
  if (term.size() < 2 || term.size() > 63) return false;
  bool letter = false;
  for (char c : term) {
    const bool is_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!is_letter && !(c >= '0' && c <= '9')) return false;
    letter = letter || is_letter;
  }
  return letter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input = fuzz::text_of(data + 1, size - 1);
  const std::string_view term = input.substr(0, std::min<std::size_t>(data[0], input.size()));
  const std::string_view text = input.substr(term.size());

  pinyin_matcher* matcher = pinyin_matcher_create(term.data(), term.size());
  FUZZ_CHECK((matcher == nullptr) == term.empty());
  const std::int32_t level = pinyin_matcher_match_level(matcher, text.data(), text.size());
  const bool found = pinyin_matcher_match(matcher, text.data(), text.size());
  FUZZ_CHECK(level >= 0 && level <= 4);
  FUZZ_CHECK((level >= 1 && level <= 3) == found);
  FUZZ_CHECK(level != 4 || stage_possible(term));
  // Matching leaves the matcher as it was.
  FUZZ_CHECK(pinyin_matcher_match_level(matcher, text.data(), text.size()) == level);
  pinyin_matcher_destroy(matcher);
  return 0;
}
