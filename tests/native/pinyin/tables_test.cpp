/*
 * Checks the generated-style lookup tables for Han characters: the syllable list, the readings
 * packed per character and the initials mask. readings_of unpacks a character into a set of
 * syllables, and the later tests compare samples, totals and masks with it. The fixed totals
 * describe the table data, so they change whenever that data does.
 */
#include "pinyin/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

using namespace native::pinyin;

namespace {

std::set<std::string> readings_of(char32_t han) {
  std::set<std::string> out;
  // A field holds a syllable index counted from 1, with 0 for an empty slot, hence the minus one.
  // The set drops order and repeats.
  for (unsigned k = 0; k < kMaxReadings; ++k)
    if (const unsigned index = reading_field(readings_word(han), k); index != 0) out.emplace(syllables()[index - 1]);
  return out;
}

TEST(PinyinTables, SyllablesAreTheSortedToneless415) {
  const auto table = syllables();
  ASSERT_EQ(table.size(), 415u);
  EXPECT_EQ(table.front(), "a");
  EXPECT_EQ(table.back(), "zuo");
  // Looking for a neighbour pair with a >= b rejects duplicates as well as wrong order.
  EXPECT_TRUE(std::adjacent_find(table.begin(), table.end(),
                                 [](std::string_view a, std::string_view b) { return a >= b; }) == table.end());
  for (const char* s : {"lv", "lve", "nv", "nve", "zhuang"})
    EXPECT_NE(std::find(table.begin(), table.end(), s), table.end()) << s;
  for (const auto s : table) {
    EXPECT_TRUE(s.size() >= 1 && s.size() <= 6) << s;
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << s;
  }
}

TEST(PinyinTables, SampleRows) {
  const std::map<char32_t, std::set<std::string>> rows{
      {0x4E00, {"yi"}},
      {0x4E2D, {"zhong"}},
      {0x56FD, {"guo"}},
      {0x6587, {"wen"}},
      {0x4EF6, {"jian"}},
      {0x4E50, {"le", "yue"}},
      {0x957F, {"zhang", "chang"}},
      {0x91CD, {"zhong", "chong"}},
      {0x884C, {"xing", "hang", "heng"}},
  };
  for (const auto& [han, readings] : rows)
    EXPECT_EQ(readings_of(han), readings) << std::hex << static_cast<std::uint32_t>(han);
}

TEST(PinyinTables, ReadingCounts) {
  std::map<std::size_t, std::size_t> by_count;
  for (char32_t c = kFirstHan; c <= kLastHan; ++c) ++by_count[readings_of(c).size()];
  EXPECT_EQ(by_count[2], 317u);
  EXPECT_EQ(by_count[3], 14u);
  // The sum covers the whole range only if no character has more than three distinct readings and
  // kHanCount equals the number of code points from kFirstHan to kLastHan.
  EXPECT_EQ(by_count[0] + by_count[1] + by_count[2] + by_count[3], kHanCount);
}

TEST(PinyinTables, InitialsAreTheFirstLettersOfTheReadings) {
  auto bit = [](char letter) { return 1u << (letter - 'a'); };
  // Three readings give two bits, as hang and heng share the h.
  EXPECT_EQ(initials_word(0x884C), bit('x') | bit('h'));
  EXPECT_EQ(initials_word(0x91CD), bit('z') | bit('c'));
  EXPECT_EQ(initials_word(0x5415), bit('l'));
  for (char32_t c = kFirstHan; c <= kLastHan; ++c) {
    // Stays 0 for a character without readings, so its initials word must be 0 too.
    std::uint32_t expected = 0;
    for (const auto& r : readings_of(c)) expected |= bit(r[0]);
    ASSERT_EQ(initials_word(c), expected) << std::hex << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
