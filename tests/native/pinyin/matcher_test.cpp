#include "pinyin/pinyin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace {

struct Destroy {
  void operator()(pinyin_matcher* m) const { pinyin_matcher_destroy(m); }
};
using MatcherPtr = std::unique_ptr<pinyin_matcher, Destroy>;

MatcherPtr make(std::string_view pattern) { return MatcherPtr(pinyin_matcher_create(pattern.data(), pattern.size())); }

int level(std::string_view pattern, std::string_view text) {
  auto m = make(pattern);
  EXPECT_NE(m, nullptr) << pattern;
  return pinyin_matcher_match_level(m.get(), text.data(), text.size());
}

bool contains(std::string_view pattern, std::string_view text) {
  auto m = make(pattern);
  EXPECT_NE(m, nullptr) << pattern;
  return pinyin_matcher_match(m.get(), text.data(), text.size());
}

// The characters used below and their readings.
const std::string kZhongGuo = "\u4E2D\u56FD";   // zhong guo
const std::string kChongQing = "\u91CD\u5E86";  // zhong/chong qing
const std::string kLv = "\u5415";               // lv
const std::string kA = "\u554A";                // a
const std::string kBu = "\u4E0D";               // bu
const std::string kXing = "\u884C";             // hang, heng, xing

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

struct LevelCase {
  std::string pattern;
  std::string text;
  int level;
};

class LevelTest : public testing::TestWithParam<LevelCase> {};

TEST_P(LevelTest, GivesTheLevel) {
  const auto& c = GetParam();
  EXPECT_EQ(level(c.pattern, c.text), c.level) << c.pattern << " on " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Matcher, LevelTest,
    testing::Values(
        // Plain matching with ASCII case folded on both sides.
        LevelCase{"Report", "REPORT.PDF", 2}, LevelCase{"Report", "report", 1}, LevelCase{"Report", "my_report", 3},
        LevelCase{"report", "my_rep", 0}, LevelCase{"a", "", 0},
        // Other bytes are compared exactly: no folding outside ASCII.
        LevelCase{"\xC3\x89", "\xC3\xA9", 0}, LevelCase{"\xC3\xA9", "caf\xC3\xA9", 3},
        // Pinyin through initials, whole syllables or a mix.
        LevelCase{"cq", kChongQing, 4}, LevelCase{"chongq", kChongQing, 4}, LevelCase{"zhongqing", kChongQing, 4},
        LevelCase{"qc", kChongQing, 0}, LevelCase{"zg", kZhongGuo, 4}, LevelCase{"zhongguo", kZhongGuo, 4},
        LevelCase{"zhongg", kZhongGuo, 4}, LevelCase{"zguo", kZhongGuo, 4}, LevelCase{"zog", kZhongGuo, 0},
        LevelCase{"zhongguoren", kZhongGuo, 0}, LevelCase{"ZG", "my " + kZhongGuo + ".txt", 4},
        LevelCase{"zg", "x" + kZhongGuo, 4},
        // Every reading counts; v stands for u with diaeresis and u matches it too.
        LevelCase{"hh", kXing + kXing, 4}, LevelCase{"xh", kXing + kXing, 4}, LevelCase{"lu", kLv, 4},
        LevelCase{"lv", kLv, 4}, LevelCase{"lve", kLv, 0},
        // ASCII between characters is consumed byte for byte.
        LevelCase{"a1b", kA + "1" + kBu, 4}, LevelCase{"ab1", kA + kBu + "1", 4}, LevelCase{"a1b", kA + "2" + kBu, 0},
        // A digit first can start only on an ASCII digit.
        LevelCase{"1z", "1" + kZhongGuo, 4}, LevelCase{"1z", kZhongGuo + "1", 0},
        // Any other character, or a broken byte, ends a start.
        LevelCase{"zg", "\u4E2D\xC3\xA9\u56FD", 0}, LevelCase{"zg", "\u4E2D\xFF\u56FD", 0},
        LevelCase{"zg", "\xFF\u4E2D\u56FD", 4},
        // The stage is off for digits only, one byte, other bytes, 64 bytes.
        LevelCase{"12", "\u4E00\u4E8C", 0}, LevelCase{"a", kA, 0}, LevelCase{"a.b", kA + "." + kBu, 0},
        LevelCase{"a b", kA + " " + kBu, 0},
        LevelCase{std::string(64, 'a'), repeat(kA, 64), 0}, LevelCase{std::string(63, 'a'), repeat(kA, 63), 4}));

TEST(Matcher, CreationTakesOneTo1024Bytes) {
  const std::string bytes(1025, 'x');
  EXPECT_EQ(pinyin_matcher_create(bytes.data(), 0), nullptr);
  EXPECT_EQ(pinyin_matcher_create(bytes.data(), 1025), nullptr);
  EXPECT_EQ(pinyin_matcher_create(nullptr, 3), nullptr);
  auto m = MatcherPtr(pinyin_matcher_create(bytes.data(), 1024));
  ASSERT_NE(m, nullptr);
  const std::string text = "a" + std::string(1024, 'X');
  EXPECT_EQ(pinyin_matcher_match_level(m.get(), text.data(), text.size()), 3);
}

TEST(Matcher, NullsAreTolerated) {
  auto m = make("abc");
  EXPECT_EQ(pinyin_matcher_match_level(nullptr, "abc", 3), 0);
  EXPECT_EQ(pinyin_matcher_match_level(m.get(), nullptr, 3), 0);
  EXPECT_FALSE(pinyin_matcher_match(nullptr, "abc", 3));
  EXPECT_FALSE(pinyin_matcher_match(m.get(), nullptr, 3));
  pinyin_matcher_destroy(nullptr);
}

TEST(Matcher, NameTestsStopAt32768BytesAndSearchesAt131072) {
  auto m = make("Needle");
  std::string name(32768 - 6, 'x');
  name += "needle";
  EXPECT_EQ(pinyin_matcher_match_level(m.get(), name.data(), name.size()), 3);
  name.insert(0, "x");
  EXPECT_EQ(pinyin_matcher_match_level(m.get(), name.data(), name.size()), 0);
  EXPECT_TRUE(pinyin_matcher_match(m.get(), name.data(), name.size()));

  std::string path(131072 - 6, '/');
  path += "NEEDLE";
  EXPECT_TRUE(pinyin_matcher_match(m.get(), path.data(), path.size()));
  path.insert(0, "/");
  EXPECT_FALSE(pinyin_matcher_match(m.get(), path.data(), path.size()));
}

TEST(Matcher, ContainsIsPlainMatchingOnly) {
  EXPECT_TRUE(contains("Docs", "/home/u/DOCS/a"));
  EXPECT_TRUE(contains("docs", "docs"));
  EXPECT_FALSE(contains("zg", "/home/" + kZhongGuo));
  EXPECT_FALSE(contains("docs", ""));
}

TEST(Matcher, MatchingLeavesTheMatcherAsItWas) {
  auto m = make("zg");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pinyin_matcher_match_level(m.get(), kZhongGuo.data(), kZhongGuo.size()), 4);
    EXPECT_EQ(pinyin_matcher_match_level(m.get(), "zg", 2), 1);
    EXPECT_FALSE(pinyin_matcher_match(m.get(), "z", 1));
  }
}

}  // namespace
