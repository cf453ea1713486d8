#pragma once
// One search term's matcher: the term with ASCII letters folded, and for a
// term of 2 to 63 letters and digits the pinyin stage, whose position masks
// drive a bit-parallel automaton (bit j of the state: the first j term bytes
// are consumed) over the characters of a text. Built once; matching only
// reads it and allocates nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace native::pinyin {

inline constexpr std::size_t kMaxPatternBytes = 1024;
inline constexpr std::size_t kMinStageBytes = 2;
inline constexpr std::size_t kMaxStageBytes = 63;  // the state is one 64-bit word
inline constexpr std::size_t kMaxLevelTextBytes = 32768;
inline constexpr std::size_t kMaxSearchTextBytes = 131072;

inline constexpr std::uint32_t kSummaryHan = 0x80000000u;
// Bit (byte % 31) of every byte, ASCII letters folded, and kSummaryHan when
// a byte may begin a Chinese character.
std::uint32_t text_summary(std::string_view text);

// What a pass keeps per text to skip it without matching (pinyin.h tells the
// rule): the byte summary, a bit per pair of adjacent folded bytes, and for
// a text with Han characters bits of their readings' initials, alone and
// beside their neighbours.
struct TextGrams {
  std::uint64_t pairs = 0;
  std::uint32_t bytes = 0;
  std::uint32_t pinyin = 0;
};
TextGrams text_grams(std::string_view text);

enum Level : std::int32_t { kNoMatch = 0, kEqual = 1, kPrefix = 2, kInside = 3, kPinyin = 4 };

class Matcher {
 public:
  // `pattern` holds 1 to kMaxPatternBytes bytes.
  explicit Matcher(std::string_view pattern);

  Level match_level(std::string_view text) const;
  // Whether the text contains the pattern, without pinyin.
  bool contains(std::string_view text) const;
  bool pinyin_stage_on() const { return stage_length_ != 0; }
  // The summary bits of every text that contains the pattern.
  std::uint32_t summary_needs() const { return summary_needs_; }
  // What a text's grams must hold for the pattern to match it: all of
  // `pairs` and `bytes` for a plain match, one of `pinyin` for level 4.
  const TextGrams& needs() const { return needs_; }

 private:
  std::string_view pattern() const { return {pattern_.data(), length_}; }
  bool equals(std::string_view text) const;
  // The first position of the pattern in the text; -1 when absent.
  std::ptrdiff_t find(std::string_view text) const;
  // Whether the term's bytes after its first match the text from `at`.
  bool matches_at(std::string_view text, std::size_t at) const;
  bool matches_pinyin(std::string_view text) const;
  std::uint64_t step_han(std::uint64_t state, char32_t han) const;
  bool reading_prefix(std::size_t length) const;
  std::uint32_t pinyin_needs() const;

  std::array<char, kMaxPatternBytes> pattern_{};
  std::size_t length_ = 0;
  std::uint32_t summary_needs_ = 0;
  TextGrams needs_;
  // The pinyin stage; stage_length_ 0 when it is off.
  std::uint64_t stage_length_ = 0;
  unsigned char first_byte_ = 0;
  std::uint32_t first_letter_bit_ = 0;  // 0 when the first byte is a digit
  std::array<std::uint64_t, 128> masks_{};
};

}  // namespace native::pinyin
