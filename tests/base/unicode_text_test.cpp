/*
 * Checks Unicode lower-casing, trimming of white space, and counting and cutting by scalar value,
 * with inputs whose byte length differs from their character count.
 */
#include "base/unicode_text.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace {

TEST(UnicodeText, LowerCasesWithTheFullMapping) {
  EXPECT_EQ(base::unicode_lower("ÄBC"), "äbc");
  // One character becomes two: the full mapping, not the simple one.
  EXPECT_EQ(base::unicode_lower("\u0130"), "i\u0307");
  // A sigma that ends a word becomes ς; mapping letter by letter would give σ.
  EXPECT_EQ(base::unicode_lower("ΑΣ"), "ας");
  EXPECT_EQ(base::unicode_lower("ΦΩΤΟ.PART"), "φωτο.part");
  EXPECT_EQ(base::unicode_lower(""), "");
}

TEST(UnicodeText, TrimsWhiteSpaceOnly) {
  EXPECT_EQ(base::trim_unicode("\u3000\u0085 a b\t\u00a0\n"), "a b");
  EXPECT_EQ(base::trim_unicode("\u200bx"), "\u200bx");  // a zero-width space is no White_Space
  EXPECT_EQ(base::trim_unicode("\u2028\u205f\u1680ab\u202f\u2009"), "ab");
  EXPECT_TRUE(base::is_unicode_blank(" \t\r\n\u2028"));
  EXPECT_FALSE(base::is_unicode_blank(" . "));
}

TEST(UnicodeText, CountsAndCutsAtScalarValues) {
  EXPECT_EQ(base::first_scalars("äöü", 2), "äö");
  // Asking for more scalars than there are returns the whole text.
  EXPECT_EQ(base::first_scalars("ab", 5), "ab");
  EXPECT_EQ(base::first_scalars("😀x", 1), "😀");
  // Four scalar values, though they take 4 + 2 + 1 + 1 = 8 bytes.
  EXPECT_EQ(base::scalar_count("😀é a"), 4u);
  EXPECT_EQ(base::scalar_count(""), 0u);
}

}  // namespace
