/*
 * Checks UTF-8 validation and repair, conversion to and from UTF-16, and a few string and
 * error-text helpers. Invalid input is either refused or replaced by U+FFFD (EF BF BD), depending
 * on the function called.
 */
#include <gtest/gtest.h>

#include "base/result.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace {

TEST(Utf8, LossyReplacesMaximalSubparts) {
  EXPECT_EQ(base::utf8_lossy("ok"), "ok");
  EXPECT_EQ(base::utf8_lossy("a\xffz"), "a\xEF\xBF\xBDz");
  // A truncated three-byte sequence is one replacement.
  EXPECT_EQ(base::utf8_lossy("\xE2\x82z"), "\xEF\xBF\xBDz");
  // Surrogates encoded in UTF-8 are invalid: each byte is replaced.
  EXPECT_EQ(base::utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // C0 AF is an overlong encoding of the slash, which UTF-8 forbids.
  EXPECT_FALSE(base::is_valid_utf8("\xC0\xAF"));
  EXPECT_TRUE(base::is_valid_utf8("\xF0\x9F\x98\x80"));
}

TEST(Utf8, ABadByteAnywhereInLongAsciiIsFound) {
  // Twenty bytes span two groups of eight and a tail of four, so a check that reads ASCII in
  // blocks is tried at every offset.
  for (std::size_t at = 0; at < 20; ++at) {
    std::string text(20, 'a');
    text[at] = '\xff';
    EXPECT_FALSE(base::is_valid_utf8(text)) << at;
    text.replace(at, 1, "\xC3\xA9");
    EXPECT_TRUE(base::is_valid_utf8(text)) << at;
    // Removing A9 leaves C3 before an 'a', or at the very end when at is 19.
    text.erase(at + 1, 1);  // a lead byte without its follower
    EXPECT_FALSE(base::is_valid_utf8(text)) << at;
  }
}

TEST(Utf8, Utf16RoundTrip) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
  const auto units = base::utf8_to_utf16(text);
  // One unit each for a and é, and a surrogate pair for U+1F600: 1 + 1 + 2 = 4.
  ASSERT_EQ(units.size(), 4u);
  EXPECT_EQ(units[2], 0xD83D);
  EXPECT_EQ(units[3], 0xDE00);
  EXPECT_EQ(base::utf16_to_utf8(units), text);
}

TEST(Strings, TrimAndParse) {
  EXPECT_EQ(base::trim_unicode("\xE3\x80\x80 x y\t\n"), "x y");
  EXPECT_EQ(base::trim_unicode(" \xC2\xA0"), "");
  EXPECT_EQ(base::parse_u64("+2052"), 2052u);
  EXPECT_EQ(base::parse_u64("++1"), std::nullopt);
  EXPECT_EQ(base::parse_u64("-1"), std::nullopt);
  EXPECT_EQ(base::parse_u64(""), std::nullopt);
}

TEST(OsError, Text) { EXPECT_EQ(base::os_error_text(2), "No such file or directory (os error 2)"); }

}  // namespace
