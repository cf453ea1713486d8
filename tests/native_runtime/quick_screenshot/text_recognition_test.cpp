// The recognition stand-in answers every request at once and keeps none of
// them: a long session of "ocr" requests does not grow it.
#include "native_runtime/quick_screenshot/text_recognition.h"

#include <gtest/gtest.h>

#include "payload/json.h"

namespace {

namespace qs = native_runtime::quick_screenshot;

TEST(RecordingTextRecognition, FinishedRequestsAreForgotten) {
  qs::RecordingTextRecognition recognition;
  const std::vector<std::uint8_t> png(64, 1);
  for (int i = 0; i < 1000; ++i) {
    auto answer = recognition.run(png, "screenshot-capture", "capture-" + std::to_string(i));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), qs::kOcrNotInstalled);
  }
  EXPECT_TRUE(recognition.requests().empty());
  // Nothing running: a capture's end cancels nothing and keeps nothing.
  recognition.cancel_window_requests("screenshot-capture");
  EXPECT_TRUE(recognition.requests().empty());
}

}  // namespace
