#pragma once
// What the cache keeps per name, and per folder text, so that a query skips
// the texts a term cannot match before it runs the matcher on them: the
// matcher's byte summary, and one word of its grams (pinyin.h). A name with
// Han characters keeps its pair bits folded into the low half of the word
// and its pinyin bits in the high half; any other name, and every folder
// text (never matched through pinyin), keeps its pair bits whole.
#include <cstdint>
#include <string_view>

#include "pinyin/pinyin.h"

namespace native_runtime::file_search {

// The matcher never finds a term in a longer text.
inline constexpr std::size_t kMatcherSearchLimit = 131072;

struct NameGrams {
  std::uint32_t summary = 0;
  std::uint64_t word = 0;
};

inline std::uint64_t fold_pairs(std::uint64_t pairs) { return (pairs | (pairs >> 32)) & 0xFFFFFFFFu; }

inline NameGrams name_grams_of(std::string_view text) {
  const pinyin_text_grams grams = pinyin_text_grams_of(text.data(), text.size());
  if (grams.bytes & PINYIN_SUMMARY_HAN) return {grams.bytes, fold_pairs(grams.pairs) | std::uint64_t{grams.pinyin} << 32};
  return {grams.bytes, grams.pairs};
}

inline NameGrams folder_grams_of(std::string_view text) {
  const pinyin_text_grams grams = pinyin_text_grams_of(text.data(), text.size());
  return {grams.bytes, grams.pairs};
}

// What one term asks of a name's grams: a name that fails may_match() is not
// matched by the term at any level.
struct TermNeeds {
  std::uint32_t bytes = 0;
  std::uint64_t pairs[2] = {0, 0};   // by whether the name has Han characters
  std::uint64_t pinyin[2] = {0, 0};  // likewise; only such a name matches through pinyin

  static TermNeeds of(const pinyin_matcher* matcher) {
    const pinyin_matcher_needs needs = pinyin_matcher_needs_of(matcher);
    return {needs.bytes, {needs.pairs, fold_pairs(needs.pairs)}, {0, std::uint64_t{needs.pinyin} << 32}};
  }
  bool may_match(const NameGrams& grams) const {
    const unsigned han = grams.summary >> 31;
    return ((grams.summary & bytes) == bytes && (grams.word & pairs[han]) == pairs[han]) ||
           (grams.word & pinyin[han]) != 0;
  }
  // For the grams of a folder text, which is only searched for the term.
  bool may_contain(const NameGrams& grams) const {
    return (grams.summary & bytes) == bytes && (grams.word & pairs[0]) == pairs[0];
  }
};

}  // namespace native_runtime::file_search
