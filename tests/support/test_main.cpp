// The suites' entry: the test programs' stand-ins first, then GoogleTest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/stand_ins.h"

int main(int argc, char** argv) {
  test_support::install_test_stand_ins();
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
