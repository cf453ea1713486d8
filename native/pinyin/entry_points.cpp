// The flat C entry points: arguments checked, nothing thrown across them.
#include <new>

#include "pinyin/matcher.h"
#include "pinyin/pinyin.h"

struct pinyin_matcher {
  explicit pinyin_matcher(std::string_view pattern) : matcher(pattern) {}
  native::pinyin::Matcher matcher;
};

extern "C" pinyin_matcher* pinyin_matcher_create(const char* pattern, size_t length) {
  // The length must be checked before construction, because the Matcher constructor copies the
  // pattern into its own storage without testing the bound. That copy also means the caller's
  // bytes are not needed afterwards.
  if (pattern == nullptr || length == 0 || length > native::pinyin::kMaxPatternBytes) return nullptr;
  try {
    // nothrow covers only a failed allocation; the catch handles what the constructor might throw.
    // The caller frees the result with pinyin_matcher_destroy.
    return new (std::nothrow) pinyin_matcher(std::string_view(pattern, length));
  } catch (...) {
    return nullptr;
  }
}

// A null text is no match even with length 0.
extern "C" int32_t pinyin_matcher_match_level(const pinyin_matcher* matcher, const char* text, size_t length) {
  if (matcher == nullptr || text == nullptr) return native::pinyin::kNoMatch;
  return matcher->matcher.match_level(std::string_view(text, length));
}

extern "C" bool pinyin_matcher_match(const pinyin_matcher* matcher, const char* text, size_t length) {
  if (matcher == nullptr || text == nullptr) return false;
  return matcher->matcher.contains(std::string_view(text, length));
}

extern "C" uint32_t pinyin_text_summary(const char* text, size_t length) {
  if (text == nullptr) return 0;
  return native::pinyin::text_summary(std::string_view(text, length));
}

// A text whose summary lacks one of these bits cannot contain the pattern literally, but may still
// match through pinyin.
extern "C" uint32_t pinyin_matcher_summary_needs(const pinyin_matcher* matcher) {
  return matcher == nullptr ? 0 : matcher->matcher.summary_needs();
}

extern "C" bool pinyin_matcher_pinyin_stage(const pinyin_matcher* matcher) {
  return matcher != nullptr && matcher->matcher.pinyin_stage_on();
}

extern "C" pinyin_text_grams pinyin_text_grams_of(const char* text, size_t length) {
  if (text == nullptr) return {};
  const auto grams = native::pinyin::text_grams(std::string_view(text, length));
  return {grams.pairs, grams.bytes, grams.pinyin};
}

// A literal match needs all bits of pairs and bytes in the text's grams; a pinyin match needs just
// one of the pinyin bits.
extern "C" pinyin_matcher_needs pinyin_matcher_needs_of(const pinyin_matcher* matcher) {
  if (matcher == nullptr) return {};
  const auto& needs = matcher->matcher.needs();
  return {needs.pairs, needs.bytes, needs.pinyin};
}

extern "C" void pinyin_matcher_destroy(pinyin_matcher* matcher) { delete matcher; }
