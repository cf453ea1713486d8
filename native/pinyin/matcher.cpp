#include "pinyin/matcher.h"

#include "base/utf8.h"
#include "pinyin/tables.h"

namespace native::pinyin {
namespace {

constexpr std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned b = 0; b < 256; ++b) table[b] = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
  return table;
}();

unsigned char fold(char c) { return kFold[static_cast<unsigned char>(c)]; }
bool is_lower_letter(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

Matcher::Matcher(std::string_view pattern) : length_(pattern.size()) {
  for (std::size_t i = 0; i < length_; ++i) pattern_[i] = static_cast<char>(fold(pattern[i]));

  if (length_ < kMinStageBytes || length_ > kMaxStageBytes) return;
  bool letter = false;
  for (std::size_t i = 0; i < length_; ++i) {
    const auto c = static_cast<unsigned char>(pattern_[i]);
    if (!is_lower_letter(c) && !is_digit(c)) return;
    letter = letter || is_lower_letter(c);
  }
  if (!letter) return;
  stage_length_ = length_;
  first_byte_ = static_cast<unsigned char>(pattern_[0]);
  first_letter_bit_ = is_lower_letter(first_byte_) ? 1u << (first_byte_ - 'a') : 0;
  for (std::size_t j = 0; j < length_; ++j) masks_[static_cast<unsigned char>(pattern_[j])] |= std::uint64_t{1} << j;
}

Level Matcher::match_level(std::string_view text) const {
  if (text.size() > kMaxLevelTextBytes) return kNoMatch;
  if (equals(text)) return kEqual;
  if (const auto at = find(text); at >= 0) return at == 0 ? kPrefix : kInside;
  if (pinyin_stage_on() && matches_pinyin(text)) return kPinyin;
  return kNoMatch;
}

bool Matcher::contains(std::string_view text) const { return text.size() <= kMaxSearchTextBytes && find(text) >= 0; }

bool Matcher::equals(std::string_view text) const {
  if (text.size() != length_) return false;
  for (std::size_t i = 0; i < length_; ++i)
    if (fold(text[i]) != static_cast<unsigned char>(pattern_[i])) return false;
  return true;
}

std::ptrdiff_t Matcher::find(std::string_view text) const {
  if (text.size() < length_) return -1;
  const auto first = static_cast<unsigned char>(pattern_[0]);
  const std::size_t last_start = text.size() - length_;
  for (std::size_t at = 0; at <= last_start; ++at) {
    if (fold(text[at]) != first) continue;
    std::size_t k = 1;
    while (k < length_ && fold(text[at + k]) == static_cast<unsigned char>(pattern_[k])) ++k;
    if (k == length_) return static_cast<std::ptrdiff_t>(at);
  }
  return -1;
}

bool Matcher::matches_pinyin(std::string_view text) const {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = base::next_code_point(text, at);
    const bool can_start =
        c < 0x80 ? fold(static_cast<char>(c)) == first_byte_ : is_han(c) && (initials_word(c) & first_letter_bit_) != 0;
    if (can_start && matches_pinyin_from(text, start)) return true;
  }
  return false;
}

bool Matcher::matches_pinyin_from(std::string_view text, std::size_t start) const {
  const std::uint64_t done = std::uint64_t{1} << stage_length_;
  std::uint64_t state = 1;
  for (std::size_t at = start; at < text.size();) {
    const char32_t c = base::next_code_point(text, at);
    if (c < 0x80)
      state = (state & masks_[fold(static_cast<char>(c))]) << 1;
    else if (is_han(c))
      state = step_han(state, c);
    else
      state = 0;
    if (state & done) return true;
    if (state == 0) return false;
  }
  return false;
}

// Every non-empty prefix of every reading of the character may be consumed.
std::uint64_t Matcher::step_han(std::uint64_t state, char32_t han) const {
  const std::uint32_t word = readings_word(han);
  const auto table = syllables();
  std::uint64_t next = 0;
  for (unsigned k = 0; k < kMaxReadings; ++k) {
    const unsigned index = reading_field(word, k);
    if (index == 0) continue;
    std::uint64_t s = state;
    for (const char letter : table[index - 1]) {
      std::uint64_t mask = masks_[static_cast<unsigned char>(letter)];
      if (letter == 'v') mask |= masks_['u'];
      s = (s & mask) << 1;
      if (s == 0) break;
      next |= s;
    }
  }
  return next;
}

}  // namespace native::pinyin
