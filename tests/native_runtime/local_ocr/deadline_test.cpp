/*
 * Tests the OCR time limit and cancel flag on a fake clock, so no test waits 120 seconds.
 */
#include <gtest/gtest.h>

#include "native_runtime/local_ocr/engine/engine.h"
#include "support/fake_env.h"

namespace {

namespace engine = native_runtime::local_ocr::engine;

TEST(Deadline, CancelFirstThenMoreThan120Seconds) {
  test_support::FakeEnv env;
  std::atomic<bool> cancel{false};
  // The time counts from here, so the deadline must exist before the clock is moved.
  const engine::OcrDeadline deadline(cancel, env);
  EXPECT_TRUE(engine::check_ocr_deadline(deadline));
  env.clock().advance(std::chrono::milliseconds(120'000));
  EXPECT_TRUE(engine::check_ocr_deadline(deadline)) << "120 s exactly still passes";
  env.clock().advance(std::chrono::milliseconds(1));
  EXPECT_EQ(engine::check_ocr_deadline(deadline).error(), "ocr:timeout");
  // Both reasons to stop now hold, and the cancel is the one reported.
  cancel = true;
  EXPECT_EQ(engine::check_ocr_deadline(deadline).error(), "ocr:cancelled");
}

TEST(Deadline, ACancelBeforeTheLimitIsACancel) {
  test_support::FakeEnv env;
  std::atomic<bool> cancel{true};
  const engine::OcrDeadline deadline(cancel, env);
  EXPECT_EQ(deadline.check().error(), "ocr:cancelled");
}

}  // namespace
