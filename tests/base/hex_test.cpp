/*
 * Checks the conversion between bytes and hex text, and percent decoding. Encoding writes lower
 * case, while decoding takes either case and answers nothing for text that is not wholly hex.
 * Percent decoding is lenient instead and keeps what it can't read.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Hex, EncodesLowerCaseFirstByteFirst) {
  const struct {
    Bytes bytes;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x0f, 0xf0}, "0ff0"},
      {{0xde, 0xad, 0xbe, 0xef}, "deadbeef"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, "0123456789abcdef"},
  };
  // Each row is run both ways, including the empty one: empty text decodes to no bytes, not to a
  // failure.
  for (const auto& c : cases) {
    EXPECT_EQ(base::hex_encode(c.bytes), c.text);
    EXPECT_EQ(base::hex_decode(c.text), c.bytes) << c.text;
  }
}

TEST(Hex, AppendKeepsWhatIsThere) {
  std::string out = "id-";
  base::append_hex(out, Bytes{0xab, 0x01});
  EXPECT_EQ(out, "id-ab01");
}

TEST(Hex, DecodesEitherCase) {
  EXPECT_EQ(base::hex_decode("DeadBEEF"), (Bytes{0xde, 0xad, 0xbe, 0xef}));
}

TEST(Hex, RefusesOddLengthAndOtherCharacters) {
  // The last text has bytes above 0x7f, which are negative where char is signed and must not be
  // misread as digits.
  for (const std::string_view text : {"0", "abc", "0g", "g0", "0x12", " 12", "12 ", "1-", "zz", "\xff\xff"})
    EXPECT_EQ(base::hex_decode(text), std::nullopt) << text;
}

TEST(Hex, EveryByteSurvivesTheRoundTrip) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = base::hex_encode(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(base::hex_decode(text), all);
}

TEST(Hex, DigitValues) {
  EXPECT_EQ(base::hex_digit(0), '0');
  EXPECT_EQ(base::hex_digit(10), 'a');
  // 0x1f is 31; its low four bits are 15, hence 'f'.
  EXPECT_EQ(base::hex_digit(0x1f), 'f') << "only the low four bits count";
  EXPECT_EQ(base::hex_digit_value('7'), 7);
  EXPECT_EQ(base::hex_digit_value('c'), 12);
  EXPECT_EQ(base::hex_digit_value('C'), 12);
  EXPECT_EQ(base::hex_digit_value('g'), -1);
  // In ASCII '/' stands directly before '0', so this checks the lower edge of the digits.
  EXPECT_EQ(base::hex_digit_value('/'), -1);
  EXPECT_TRUE(base::is_lower_hex_digit('f'));
  EXPECT_FALSE(base::is_lower_hex_digit('F'));
}

// A percent sign without two hex digits behind it stays as it is. Decoding works byte by byte, so
// "%e4%b8%ad" becomes the three bytes of one UTF-8 character.
TEST(Hex, PercentDecoding) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""}, {"a%20b", "a b"}, {"%2f%2F", "//"}, {"%", "%"}, {"%4", "%4"}, {"%zz", "%zz"}, {"100%", "100%"},
      {"%e4%b8%ad", "\xe4\xb8\xad"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::percent_decode(c.in), c.out) << c.in;
}

}  // namespace
