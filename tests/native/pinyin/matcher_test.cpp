#include "pinyin/pinyin.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "pinyin/tables.h"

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

namespace {

std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Plain matching against a byte-wise model, over texts long enough for the
// block-wise search and short ones, with capitals, separators, accents,
// characters with and without readings and bytes that are no UTF-8.
TEST(Matcher, PlainLevelsAgreeWithAByteWiseModel) {
  std::mt19937 random(11);
  const std::vector<std::string> pieces{"a", "A", "b", "B", "h", "H", "y", "_", ".", "1", "\xC3\xA9", "\xFF",
                                        "\xE4\xB8\xAD", "\xE4\xBC\x9A", "\xE2\x82\xAC"};
  const std::vector<std::string> terms{"a", "ab", "ABA", "b_", ".1", "hy", "hH", "\xC3\xA9", "a\xFF", "bab1",
                                       "aaaaaaaaaaaaaaaaab"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 48);
    for (int k = 0; k < length; ++k) text += pieces[random() % pieces.size()];
    const std::string& term = terms[random() % terms.size()];
    const std::string t = folded(text), p = folded(term);
    const auto at = t.find(p);
    const int expected = t == p ? 1 : at == 0 ? 2 : at != std::string::npos ? 3 : 0;
    const int got = level(term, text);
    if (expected == 0 && got == 4) continue;  // a pinyin reading, which the model does not know
    ASSERT_EQ(got, expected) << "term " << term << " text " << text;
    ASSERT_EQ(contains(term, text), at != std::string::npos) << "term " << term << " text " << text;
  }
}

// A pinyin match needs a character with a reading; a term's letters spread
// over plain text around other characters never give one.
TEST(Matcher, PinyinNeedsACharacterWithAReading) {
  EXPECT_EQ(level("hy", "h\xC3\xA9y"), 0);
  EXPECT_EQ(level("hy", "H-Y"), 0);
  EXPECT_EQ(level("hy", "\xE4\xBC\x9A\xE8\xAE\xAE"), 4);   // hui yi
  EXPECT_EQ(level("hy", "xh\xE8\xAE\xAE"), 4);             // h then yi
  EXPECT_EQ(level("hy", "\xE2\x82\xAC" "hy"), 3);
}

}  // namespace

namespace {

// The pinyin stage as a run of the automaton from every possible start, the
// plainest reading of its rule, against the matcher's single pass.
struct PinyinModel {
  std::string term;
  std::array<std::uint64_t, 128> masks{};
  explicit PinyinModel(std::string t) : term(folded(t)) {
    for (std::size_t j = 0; j < term.size(); ++j) masks[static_cast<unsigned char>(term[j])] |= std::uint64_t{1} << j;
  }
  std::uint64_t step(std::uint64_t state, char32_t c) const {
    if (c < 0x80) return (state & masks[static_cast<unsigned char>(folded(std::string(1, static_cast<char>(c)))[0])]) << 1;
    if (!native::pinyin::is_han(c)) return 0;
    std::uint64_t next = 0;
    const auto word = native::pinyin::readings_word(c);
    for (unsigned k = 0; k < native::pinyin::kMaxReadings; ++k) {
      const unsigned index = native::pinyin::reading_field(word, k);
      if (index == 0) continue;
      std::uint64_t s = state;
      for (const char letter : native::pinyin::syllables()[index - 1]) {
        std::uint64_t mask = masks[static_cast<unsigned char>(letter)];
        if (letter == 'v') mask |= masks['u'];
        s = (s & mask) << 1;
        if (s == 0) break;
        next |= s;
      }
    }
    return next;
  }
  bool matches(std::string_view text) const {
    const std::uint64_t done = std::uint64_t{1} << term.size();
    const unsigned letter = term[0] >= 'a' && term[0] <= 'z' ? 1u << (term[0] - 'a') : 0;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t start = at;
      const char32_t c = base::next_code_point(text, at);
      const bool can_start = c < 0x80 ? static_cast<char>(folded(std::string(1, static_cast<char>(c)))[0]) == term[0]
                                      : native::pinyin::is_han(c) && (native::pinyin::initials_word(c) & letter) != 0;
      if (!can_start) continue;
      std::uint64_t state = 1;
      for (std::size_t k = start; k < text.size();) {
        state = step(state, base::next_code_point(text, k));
        if (state & done) return true;
        if (state == 0) break;
      }
    }
    return false;
  }
};

TEST(Matcher, PinyinAgreesWithARunFromEveryStart) {
  std::mt19937 random(5);
  // hui yi zhong guo lv xing bu a, plain letters, a non-Han letter and broken bytes
  const std::vector<std::string> pieces{"\xE4\xBC\x9A", "\xE8\xAE\xAE", "\xE4\xB8\xAD", "\xE5\x9B\xBD", "\xE5\x90\x95",
                                        "\xE8\xA1\x8C", "\xE4\xB8\x8D", "\xE5\x95\x8A", "h", "Y", "z", "g", "u", "v",
                                        "1", "\xC3\xA9", "\xE4", "\xE8\xAE"};
  const std::vector<std::string> terms{"hy", "huiyi", "zg", "zhongguo", "lv", "lu", "xing", "hang", "ba", "hyz",
                                       "g1", "1h", "yzg"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) text += pieces[random() % pieces.size()];
    const std::string& term = terms[random() % terms.size()];
    const std::string t = folded(text);
    if (t.find(folded(term)) != std::string::npos) continue;  // plain levels come first
    ASSERT_EQ(level(term, text) == 4, PinyinModel(term).matches(text)) << "term " << term << " text " << text;
  }
}

// The summary only ever skips texts that cannot match: whenever a text
// matches at any level, its summary holds what the term needs.
TEST(Matcher, TheSummaryNeverRulesOutAMatch) {
  std::mt19937 random(17);
  const std::vector<std::string> pieces{"a", "A", "h", "H", "Y", "g", "u", "_", ".", "1", "\xC3\xA9", "\xFF",
                                        "\xE4\xBC\x9A", "\xE8\xAE\xAE", "\xE4\xB8\xAD", "\xE5\x9B\xBD",
                                        "\xE2\x82\xAC", "\xE4"};
  const std::vector<std::string> terms{"a", "hy", "HY", "huiyi", "zg", "a_", ".1", "\xC3\xA9", "\xE4\xB8\xAD", "g1",
                                       "yzg"};
  int skipped = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 16);
    for (int k = 0; k < length; ++k) text += pieces[random() % pieces.size()];
    const std::string& term = terms[random() % terms.size()];
    auto m = make(term);
    const std::uint32_t summary = pinyin_text_summary(text.data(), text.size());
    const std::uint32_t needs = pinyin_matcher_summary_needs(m.get());
    const bool may = (summary & needs) == needs ||
                     (pinyin_matcher_pinyin_stage(m.get()) && (summary & PINYIN_SUMMARY_HAN) != 0);
    const int got = pinyin_matcher_match_level(m.get(), text.data(), text.size());
    if (got > 0) {
      ASSERT_TRUE(may) << "term " << term << " text " << text << " level " << got;
    }
    skipped += !may;
  }
  EXPECT_GT(skipped, 2000);  // and it does skip
  EXPECT_EQ(pinyin_text_summary(nullptr, 3), 0u);
  EXPECT_EQ(pinyin_matcher_summary_needs(nullptr), 0u);
  EXPECT_FALSE(pinyin_matcher_pinyin_stage(nullptr));
  EXPECT_TRUE(pinyin_matcher_pinyin_stage(make("hy").get()));
  EXPECT_FALSE(pinyin_matcher_pinyin_stage(make("h.").get()));
}

}  // namespace

namespace {

std::uint64_t bit_sum(std::uint64_t word) { return static_cast<std::uint64_t>(__builtin_popcountll(word)); }

// A term the pinyin stage matches in `text`, when one is there: from a
// random character on, one to three characters, each as itself (ASCII) or
// as a leading part of one of its readings (Han); empty when the character
// there is neither.
std::string spelled_term(std::mt19937& random, std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t at = 0; at < text.size();) points.push_back(base::next_code_point(text, at));
  if (points.empty()) return {};
  const std::size_t from = random() % points.size();
  const std::size_t count = 1 + random() % 3;
  std::string term;
  for (std::size_t k = from; k < points.size() && k < from + count; ++k) {
    const char32_t c = points[k];
    if (c < 0x80) {
      term += static_cast<char>(c);
      continue;
    }
    if (!native::pinyin::is_han(c)) break;
    const auto word = native::pinyin::readings_word(c);
    std::vector<std::string_view> readings;
    for (unsigned r = 0; r < native::pinyin::kMaxReadings; ++r)
      if (const unsigned index = native::pinyin::reading_field(word, r); index != 0)
        readings.push_back(native::pinyin::syllables()[index - 1]);
    if (readings.empty()) break;
    const std::string_view reading = readings[random() % readings.size()];
    term += reading.substr(0, 1 + random() % reading.size());
  }
  return term;
}

// The grams only ever skip texts that cannot match: whenever the matcher
// finds a term in a text at a plain level, the text's byte summary and pairs
// hold what the term needs; at the pinyin level, its pinyin bits meet the
// term's.
TEST(Matcher, TheGramsNeverRuleOutAMatch) {
  std::mt19937 random(23);
  // hui yi zhong guo lv xing/hang bu a zhong/chong qing chang/zhang, a Han
  // character without a reading, letters, digits, marks, a non-Han letter,
  // a symbol and broken bytes
  const std::vector<std::string> pieces{
      "\xE4\xBC\x9A", "\xE8\xAE\xAE", "\xE4\xB8\xAD", "\xE5\x9B\xBD", "\xE5\x90\x95", "\xE8\xA1\x8C",
      "\xE4\xB8\x8D", "\xE5\x95\x8A", "\xE9\x87\x8D", "\xE5\xBA\x86", "\xE9\x95\xBF", "\xE3\x90\x80",
      "a",            "A",            "h",            "H",            "y",            "Y",
      "g",            "x",            "z",            "q",            "u",            "v",
      "1",            "9",            "_",            ".",            " ",            "-",
      "\xC3\xA9",     "\xE2\x82\xAC", "\xFF",         "\xE4",         "\xE8\xAE"};
  const std::vector<std::string> fixed{"a", "hy", "HY", "huiyi", "zg", "a_", ".1", "xing", "hang", "cq", "zhongq",
                                       "zq", "h1", "1h", "x.", "yx", "\xE4\xB8\xAD", "g\xE4\xB8\xAD", "ah", "lv",
                                       "lu", "buy", "q9", "changz"};
  int plain = 0, through_pinyin = 0, skipped = 0;
  for (int round = 0; round < 60000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 14);
    for (int k = 0; k < length; ++k) text += pieces[random() % pieces.size()];
    std::string term = random() % 2 ? spelled_term(random, text) : std::string();
    if (term.empty()) term = fixed[random() % fixed.size()];
    auto m = make(term);
    if (!m) continue;
    const pinyin_text_grams grams = pinyin_text_grams_of(text.data(), text.size());
    const pinyin_matcher_needs needs = pinyin_matcher_needs_of(m.get());
    const bool plain_may = (grams.bytes & needs.bytes) == needs.bytes && (grams.pairs & needs.pairs) == needs.pairs;
    const bool pinyin_may = (grams.pinyin & needs.pinyin) != 0;
    ASSERT_EQ(grams.bytes, pinyin_text_summary(text.data(), text.size())) << text;
    const int got = pinyin_matcher_match_level(m.get(), text.data(), text.size());
    if (got >= 1 && got <= 3) {
      ASSERT_TRUE(plain_may) << "term " << term << " text " << text << " level " << got;
      ++plain;
    }
    if (got == 4) {
      ASSERT_TRUE(pinyin_may) << "term " << term << " text " << text;
      ++through_pinyin;
    }
    if (pinyin_matcher_match(m.get(), text.data(), text.size())) {
      ASSERT_TRUE(plain_may) << "term " << term << " in text " << text;
    }
    if (!plain_may && !pinyin_may) ++skipped;
  }
  EXPECT_GT(plain, 3000);
  EXPECT_GT(through_pinyin, 3000);
  EXPECT_GT(skipped, 15000);  // and they do skip
  // Pair bits are few, two a pair: a short text leaves most of them clear.
  const pinyin_text_grams short_text = pinyin_text_grams_of("ab", 2);
  EXPECT_GE(bit_sum(short_text.pairs), 1u);
  EXPECT_LE(bit_sum(short_text.pairs), 2u);
  EXPECT_EQ(short_text.pinyin, 0u);
  const pinyin_text_grams none = pinyin_text_grams_of(nullptr, 4);
  EXPECT_EQ(none.pairs | none.bytes | none.pinyin, 0u);
  const pinyin_matcher_needs no_matcher = pinyin_matcher_needs_of(nullptr);
  EXPECT_EQ(no_matcher.pairs | no_matcher.bytes | no_matcher.pinyin, 0u);
  EXPECT_EQ(pinyin_matcher_needs_of(make("h.").get()).pinyin, 0u);
}

}  // namespace
