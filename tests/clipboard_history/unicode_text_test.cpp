#include "clipboard_history/unicode_text.h"

#include <gtest/gtest.h>

namespace {

using namespace clipboard_history;

TEST(UnicodeText, LowerCasesWithTheFullMapping) {
  EXPECT_EQ(lower_case("ÄBC"), "äbc");
  // One character becomes two: the full mapping, not the simple one.
  EXPECT_EQ(lower_case("\u0130"), "i\u0307");
  EXPECT_EQ(lower_case("ΑΣ"), "ας");
  EXPECT_EQ(lower_case(""), "");
}

TEST(UnicodeText, TrimsWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space("\u3000\u0085 a b\t\u00a0\n"), "a b");
  EXPECT_EQ(trim_white_space("\u200bx"), "\u200bx");  // a zero-width space is no White_Space
  EXPECT_TRUE(is_blank(" \t\r\n\u2028"));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(UnicodeText, CutsAtScalarValues) {
  EXPECT_EQ(first_scalars("äöü", 2), "äö");
  EXPECT_EQ(first_scalars("ab", 5), "ab");
  EXPECT_EQ(first_scalars("😀x", 1), "😀");
}

}  // namespace
