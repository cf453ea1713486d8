// The capture's checks in order, against a screen that records what it was
// asked, and the PNG it makes.
#include "native_runtime/quick_screenshot/capture.h"

#include <gtest/gtest.h>

#include "image_codec/png.h"
#include "native_runtime/quick_screenshot/errors.h"
#include "payload/json.h"

namespace {

namespace qs = native_runtime::quick_screenshot;
using qs::Rect;

// Checks that a capture which is too large is refused before any pixels are requested, and that an
// accepted one becomes an opaque PNG with a JSON layout. A fake screen with fixed bounds supplies
// the pixels and one window; the tests hand it to the capture call and then read its request
// counter. Its failure switch has to be set before that call.
class RecordingSource final : public qs::CaptureSource {
 public:
  explicit RecordingSource(Rect bounds) : bounds_(bounds) {}
  base::Result<Rect> bounds() override { return bounds_; }
  base::Result<std::vector<std::uint8_t>> pixels(const Rect& bounds) override {
    ++pixel_requests;
    if (fail_pixels) return base::fail("refused");
    // Blue 128, green 64, red 32, and a fourth byte that is not 255.
    std::vector<std::uint8_t> bgra(std::size_t{bounds.width} * bounds.height * 4);
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
      bgra[i] = 128;
      bgra[i + 1] = 64;
      bgra[i + 2] = 32;
      bgra[i + 3] = 7;
    }
    return bgra;
  }
  base::Result<std::vector<Rect>> windows() override { return std::vector<Rect>{{-100, 5, 50, 40}}; }

  int pixel_requests = 0;
  bool fail_pixels = false;

 private:
  Rect bounds_;
};

TEST(CaptureVirtualScreen, PixelLimitBeforeAnyScreenRequest) {
  // One row of 32,000,001 pixels is one more than the 8000 x 4000 = 32,000,000 used below.
  RecordingSource over({0, 0, 32'000'001, 1});
  auto capture = qs::capture_virtual_screen(over);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), qs::kImageTooLarge);
  EXPECT_EQ(over.pixel_requests, 0);

  // Exactly the limit passes the check and reaches the screen.
  RecordingSource at_limit({0, 0, 8000, 4000});
  // The refusal yields a different error from kImageTooLarge, which shows that the size check was
  // passed.
  at_limit.fail_pixels = true;
  capture = qs::capture_virtual_screen(at_limit);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), qs::kCaptureFailed);
  EXPECT_EQ(at_limit.pixel_requests, 1);
}

TEST(CaptureVirtualScreen, OpaqueRgbaPngAndLayout) {
  RecordingSource source({-1600, 0, 4, 3});
  auto capture = qs::capture_virtual_screen(source);
  ASSERT_TRUE(capture) << capture.error();
  auto image = image_codec::decode_png(capture->png, {});
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->color_type, image_codec::ColorType::Rgba);
  EXPECT_EQ(image->width, 4u);
  // The source's 128, 64, 32, 7 comes back as 32, 64, 128, 255: blue and red change places and the
  // fourth byte is replaced.
  EXPECT_EQ(std::vector<int>(image->pixels.begin(), image->pixels.begin() + 4), (std::vector<int>{32, 64, 128, 255}));
  // The window at x = -100 lies outside the bounds, which start at -1600 and are 4 wide, and is
  // still listed unchanged.
  EXPECT_EQ(qs::capture_layout_to_json(*capture).dump(),
            R"({"bounds":{"height":3,"width":4,"x":-1600,"y":0},"monitors":[],)"
            R"("windows":[{"height":40,"width":50,"x":-100,"y":5}]})");
}

TEST(EncodeCapturePng, WrongBufferLength) {
  // 2 x 2 pixels of four bytes need 16 bytes, so 15 is one short.
  auto png = qs::encode_capture_png(2, 2, std::vector<std::uint8_t>(15));
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error(), qs::kCaptureFailed);
}

}  // namespace
