/*
 * Checks that base::Result behaves like std::expected with a text as its error, and that
 * base::Status is the form without a value. The tests go through comparing, converting and
 * assigning, and end with the one way to drop a result on purpose.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The character is part of the error text, so failures for 'x' and 'y' compare unequal while two
// for 'x' compare equal.
base::Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return base::fail(std::string("not a digit: ") + c);
  return c - '0';
}

std::expected<int, std::string> plain(int value) { return value; }

TEST(Result, ComparesAsStdExpected) {
  struct Case {
    base::Result<int> a;
    base::Result<int> b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {parse_digit('4'), parse_digit('4'), true},  {parse_digit('4'), parse_digit('5'), false},
      {parse_digit('4'), parse_digit('x'), false}, {parse_digit('x'), parse_digit('x'), true},
      {parse_digit('x'), parse_digit('y'), false},
  };
  // Compared in both directions, since equality must not depend on the side.
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
  EXPECT_TRUE(parse_digit('7') == 7);
  // A failed result equals no value, not even the default 0.
  EXPECT_FALSE(parse_digit('x') == 0);
  EXPECT_TRUE(parse_digit('x') == std::unexpected<std::string>("not a digit: x"));
  EXPECT_TRUE(base::ok() == base::Status{});
  EXPECT_FALSE(base::ok() == base::Status(base::fail("no")));
}

TEST(Result, ConvertsToAndFromStdExpected) {
  base::Result<int> from_plain = plain(3);
  ASSERT_TRUE(from_plain);
  EXPECT_EQ(*from_plain, 3);
  std::expected<int, std::string> back = parse_digit('x');
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error(), "not a digit: x");
  // Converting int to long carries over whichever side is held, the value 9 here and the error
  // text below.
  base::Result<long> widened = parse_digit('9');
  EXPECT_EQ(widened.value(), 9);
  base::Result<long> failed = parse_digit('z');
  EXPECT_EQ(failed.error(), "not a digit: z");
}

TEST(Result, AssignsAndHoldsMoveOnlyValues) {
  base::Result<std::unique_ptr<int>> held = std::make_unique<int>(5);
  ASSERT_TRUE(held);
  EXPECT_EQ(**held, 5);
  auto taken = std::move(*held);
  EXPECT_EQ(*taken, 5);
  // The pointer was moved out above, yet the result still counts as a success until this
  // assignment.
  held = base::fail("gone");
  EXPECT_EQ(held.error(), "gone");
  base::Status status = base::fail("first");
  status = base::ok();
  EXPECT_TRUE(status);
  // Emptying a held value the way callers release a statement.
  held = {};
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, nullptr);
  base::Result<int> number = 3;
  // Empty braces give a success with a default value, not an error: 0 here, a null pointer above.
  number = {};
  EXPECT_EQ(*number, 0);
}

TEST(Result, IgnoringNeedsOnlyTheCall) {
  int calls = 0;
  auto count = [&calls] {
    ++calls;
    return base::fail("dropped");
  };
  // count answers the bare failure, so it is wrapped in a Status first. The reason must not be
  // empty.
  base::ignore_result(base::Status(count()), "the test counts the call only");
  EXPECT_EQ(calls, 1);
}

}  // namespace
