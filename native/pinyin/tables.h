#pragma once
// The pinyin data: the toneless syllables in ascending order (v stands for
// u with diaeresis), and for each code point U+4E00..U+9FFF its readings as
// up to three 10-bit, 1-based syllable indices (lowest field first) and the
// initials of those readings as a bit per letter a-z.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace native::pinyin {

inline constexpr char32_t kFirstHan = 0x4E00;
inline constexpr char32_t kLastHan = 0x9FFF;
inline constexpr std::size_t kHanCount = kLastHan - kFirstHan + 1;
inline constexpr unsigned kReadingBits = 10;
inline constexpr unsigned kMaxReadings = 3;

extern const std::array<std::uint32_t, kHanCount> kReadings;
extern const std::array<std::uint32_t, kHanCount> kInitials;

std::span<const std::string_view> syllables();

inline bool is_han(char32_t c) { return c >= kFirstHan && c <= kLastHan; }
// Zero for a character without a reading.
inline std::uint32_t readings_word(char32_t han) { return kReadings[han - kFirstHan]; }
inline std::uint32_t initials_word(char32_t han) { return kInitials[han - kFirstHan]; }
// The 1-based index in field `k` of a readings word; 0 for an empty field.
constexpr unsigned reading_field(std::uint32_t word, unsigned k) {
  return (word >> (kReadingBits * k)) & ((1u << kReadingBits) - 1);
}

}  // namespace native::pinyin
