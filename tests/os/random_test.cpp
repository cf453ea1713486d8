/*
 * Checks that os::fill_random fills a whole buffer, that os::random_hex returns text of the right
 * length and alphabet, and that two draws differ.
 */
#include "os/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/hex.h"

namespace {

TEST(Random, FillsEveryByteAndDrawsDiffer) {
  // 1000 bytes of zero from the generator is beyond belief: a byte left unfilled is not.
  std::vector<std::uint8_t> a(1000, 0), b(1000, 0);
  ASSERT_TRUE(os::fill_random(a));
  ASSERT_TRUE(os::fill_random(b));
  EXPECT_NE(a, b);
  EXPECT_NE(std::count(a.begin(), a.end(), 0), 1000);
  // An empty buffer is valid input and counts as success.
  std::array<std::uint8_t, 0> none{};
  EXPECT_TRUE(os::fill_random(none));
}

TEST(Random, HexHasTwoLowerCaseDigitsPerByte) {
  // Zero bytes must give an empty text, not an error; 33 bytes give 66 digits.
  for (const std::size_t count : {0u, 1u, 8u, 16u, 33u}) {
    const auto text = os::random_hex(count);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 2 * count);
    EXPECT_TRUE(std::all_of(text->begin(), text->end(), base::is_lower_hex_digit)) << *text;
  }
  const auto a = os::random_hex(16), b = os::random_hex(16);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

}  // namespace
