/*
 * Checks the predicates that find control characters in text and the function that escapes text
 * for quoting. Tables pair an input with its expected answer, and they cluster at the edges of the
 * ranges: 0x1F and 0x20, 0x7E and 0x7F, 0x9F and 0xA0. Some checks work on whole characters
 * decoded from UTF-8, others on single bytes, so the same byte 0x85 can be part of a control
 * character in one and no control in the other.
 */
#include "base/text_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextChecks, ControlCharactersAreC0DelAndC1) {
  const struct {
    char32_t c;
    bool control;
  } cases[] = {
      {0x00, true}, {0x09, true},  {0x1F, true},  {0x20, false}, {0x7E, false}, {0x7F, true},
      {0x80, true}, {0x9F, true},  {0xA0, false}, {0x2028, false}, {0xFFFD, false},
  };
  // The unary plus turns the char32_t into a plain integer, so a failure prints the code point as
  // a hex number.
  for (const auto& c : cases) EXPECT_EQ(base::is_control_character(c.c), c.control) << std::hex << +c.c;
}

TEST(TextChecks, HoldsControlCharacterInUtf8Text) {
  // C1 controls take two bytes in UTF-8: C2 85 is U+0085 and counts, while C2 A0 is U+00A0, one
  // past the range. A broken sequence must not hide a control that follows it.
  const struct {
    std::string_view text;
    bool holds;
  } cases[] = {
      {"", false},
      {"plain text", false},
      {"tab\there", true},
      {"line\n", true},
      {std::string_view("nul\0", 4), true},
      {"del\x7f", true},
      {"c1 \xc2\x85 next line", true},
      {"c1 end \xc2\x9f", true},
      {"nbsp \xc2\xa0", false},
      {"\xe4\xb8\xad\xe6\x96\x87", false},
      {"lone lead \xc2", false},
      {"broken \xe2\x82 then \xc2\x80", true},
  };
  for (const auto& c : cases) EXPECT_EQ(base::holds_control_character(c.text), c.holds) << c.text;
}

TEST(TextChecks, C0OnlyLeavesDelAndC1Alone) {
  EXPECT_TRUE(base::holds_c0_control("/a\x1f"));
  // The explicit length 3 keeps the zero byte in the view; a plain literal would end before it.
  EXPECT_TRUE(base::holds_c0_control(std::string_view("/a\0", 3)));
  EXPECT_FALSE(base::holds_c0_control("/a\x7f\xc2\x85"));
  EXPECT_FALSE(base::holds_c0_control(""));
}

TEST(TextChecks, AsciiControlBytes) {
  EXPECT_TRUE(base::is_ascii_control(0x00));
  EXPECT_TRUE(base::is_ascii_control(0x7F));
  EXPECT_FALSE(base::is_ascii_control(' '));
  EXPECT_FALSE(base::is_ascii_control(0x85)) << "a byte of a longer character, not a control";
}

TEST(TextChecks, PrintableAsciiOrTab) {
  EXPECT_TRUE(base::is_printable_ascii_or_tab(""));
  EXPECT_TRUE(base::is_printable_ascii_or_tab("bytes 0-9/10\tok ~"));
  EXPECT_FALSE(base::is_printable_ascii_or_tab("a\r\n"));
  EXPECT_FALSE(base::is_printable_ascii_or_tab("\x7f"));
  EXPECT_FALSE(base::is_printable_ascii_or_tab("caf\xc3\xa9"));
}

TEST(TextChecks, EscapedQuoting) {
  const struct {
    std::string_view text;
    std::string_view escaped;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir", "C:\\\\dir"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string_view("nul\0", 4), "nul\\0"},
      {"bell\x07", "bell\\u{7}"},
      {"esc\x1b[0m", "esc\\u{1b}[0m"},
      {"del\x7f", "del\\u{7f}"},
      {"c1\xc2\x9f", "c1\\u{9f}"},
      {"\xe4\xb8\xad", "\xe4\xb8\xad"},
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    // The bracket already in the string shows that the function appends and does not overwrite.
    std::string out = "[";
    base::append_escaped(out, c.text);
    EXPECT_EQ(out, "[" + std::string(c.escaped)) << c.text;
  }
}

}  // namespace
