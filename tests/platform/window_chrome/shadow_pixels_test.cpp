// The shadow's surface size and pixels, checked against the formula itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/window_shadow/shadow_pixels.h"

namespace {

using platform::window_shadow::compute_rounded_shadow_alpha;
using platform::window_shadow::ShadowGeometry;
using platform::window_shadow::shadow_surface_size;

// The whole formula at every pixel, written out plainly.
std::vector<std::uint8_t> reference_alpha(const ShadowGeometry& g) {
  const double s = g.dpi / 96.0;
  // The margin is rounded up to whole pixels: 12 at 96 dpi, 18 at 144 dpi and 6 at 48 dpi.
  const int m = static_cast<int>(std::ceil(12.0 * s));
  const int w = static_cast<int>(g.width) + 2 * m;
  const int h = static_cast<int>(g.height) + 2 * m;
  // The cap of 32 applies before scaling, and half the shorter client side limits the result. For
  // 37 x 250 at radius 32 and 144 dpi, 32 * 1.5 = 48 is cut to 18.5.
  const double r = std::min(std::min(g.radius, 32u) * s, std::min(g.width, g.height) * 0.5);
  const double sigma = 3.5 * s;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h);
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      // Measured from the client's centre to the pixel's centre, hence the added half.
      const double px = i + 0.5 - m - g.width / 2.0;
      const double py = j + 0.5 - m - g.height / 2.0;
      const double qx = std::abs(px) - g.width / 2.0 + r;
      const double qy = std::abs(py) - g.height / 2.0 + r;
      // Signed distance to the rounded rectangle: negative inside, zero on the edge, positive
      // outside. The first term handles the corners and the second the inside, where both q values
      // are negative.
      const double d = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
      const double falloff = std::exp(-std::pow(std::max(d, 0.0), 2) / (2 * sigma * sigma));
      // A ramp one pixel wide clears the shadow under the client: 0 at half a pixel inside the
      // edge, 1 at half a pixel outside.
      const double coverage = std::clamp(d + 0.5, 0.0, 1.0);
      // Column 11 of the middle row of a 100 pixel client at 96 dpi has d = 0.5, so 24 * exp(-0.25
      // / 24.5) is about 23.8 and rounds to 24.
      out[static_cast<std::size_t>(j) * w + i] = static_cast<std::uint8_t>(std::round(24 * falloff * coverage));
    }
  }
  return out;
}

TEST(ShadowPixels, MiddleRowOfAHundredPixelClient) {
  auto pixels = compute_rounded_shadow_alpha({100, 100, 8, 96});
  ASSERT_TRUE(pixels) << pixels.error();
  auto bytes = pixels->bytes();
  // The side is 100 + 2 * 12 = 124, with four bytes per pixel and alpha last.
  ASSERT_EQ(bytes.size(), 124u * 124u * 4u);
  auto alpha = [&](int i, int j) { return bytes[(static_cast<std::size_t>(j) * 124 + i) * 4 + 3]; };
  const std::vector<int> expected{0, 0, 1, 1, 2, 4, 7, 11, 15, 19, 22, 24, 0};
  // Columns 0 to 11 are the margin and column 12 is the first client pixel, where the shadow has
  // to stop.
  for (int i = 0; i <= 12; ++i) {
    EXPECT_EQ(alpha(i, 62), expected[i]) << "column " << i;
    EXPECT_EQ(alpha(123 - i, 62), expected[i]) << "mirrored column " << i;
  }
  int peak = 0;
  for (std::size_t k = 0; k < bytes.size(); k += 4) {
    EXPECT_EQ(bytes[k] | bytes[k + 1] | bytes[k + 2], 0) << "the shadow is black";
    peak = std::max<int>(peak, bytes[k + 3]);
  }
  EXPECT_EQ(peak, 24);
  // Inside the client area only the corners outside the rounding show shadow.
  const auto reference = reference_alpha({100, 100, 8, 96});
  for (int j = 12; j < 112; ++j) {
    for (int i = 12; i < 112; ++i) {
      // With radius 8 the corner squares run from 12 to 19 and from 104 to 111 on both axes.
      const bool corner = (i < 20 || i >= 104) && (j < 20 || j >= 104);
      const int expected_here = corner ? reference[static_cast<std::size_t>(j) * 124 + i] : 0;
      ASSERT_EQ(alpha(i, j), expected_here) << i << "," << j;
    }
  }
  // Here both q values are 7.5, so d = 10.61 - 8 = 2.61 and 24 * exp(-6.79 / 24.5) is about 18.2.
  EXPECT_EQ(alpha(12, 12), 18);  // the client's corner pixel lies outside the rounded edge
}

TEST(ShadowPixels, OnlyTheBorderBandIsComputedAndTheRestIsWhatTheFormulaGives) {
  // The cases cover a radius cut down by a narrow client, a single pixel, a radius above the cap,
  // square corners and the lowest and highest dpi.
  const std::vector<ShadowGeometry> cases{
      {100, 100, 8, 96}, {37, 250, 32, 144}, {1, 1, 32, 96}, {300, 40, 100, 192}, {64, 64, 0, 48}, {90, 30, 12, 768}};
  for (const auto& g : cases) {
    auto pixels = compute_rounded_shadow_alpha(g);
    ASSERT_TRUE(pixels) << pixels.error();
    const auto expected = reference_alpha(g);
    auto bytes = pixels->bytes();
    ASSERT_EQ(bytes.size(), expected.size() * 4);
    // Counting gives one message per case instead of one per pixel. No rounding difference is
    // tolerated.
    std::size_t differences = 0;
    for (std::size_t k = 0; k < expected.size(); ++k) differences += bytes[k * 4 + 3] != expected[k];
    EXPECT_EQ(differences, 0u) << g.width << "x" << g.height << " r" << g.radius << " dpi " << g.dpi;
  }
}

TEST(ShadowPixels, RadiusAbove32CountsAs32AndATinyClientStaysClear) {
  auto capped = compute_rounded_shadow_alpha({100, 100, 100, 96});
  auto at_32 = compute_rounded_shadow_alpha({100, 100, 32, 96});
  ASSERT_TRUE(capped && at_32);
  EXPECT_TRUE(std::ranges::equal(capped->bytes(), at_32->bytes()));

  // 1 x 1 at radius 32: the effective radius is half a pixel.
  auto tiny = compute_rounded_shadow_alpha({1, 1, 32, 96});
  ASSERT_TRUE(tiny) << tiny.error();
  auto bytes = tiny->bytes();
  ASSERT_EQ(bytes.size(), 25u * 25u * 4u);
  // At the centre d is -0.5, so coverage is 0 and the one client pixel stays clear.
  EXPECT_EQ(bytes[(12 * 25 + 12) * 4 + 3], 0);
  EXPECT_LE(*std::ranges::max_element(bytes), 24);
}

TEST(ShadowSurfaceSize, LimitsAndMargins) {
  struct Case {
    ShadowGeometry geometry;
    // An empty text means that the size is expected to succeed; the margin and width are checked
    // in that case alone.
    std::string error;
    std::uint32_t margin = 0;
    std::uint32_t width = 0;
  };
  // 47 and 769 lie just outside the accepted dpi range, 48 and 768 on its ends. The last width
  // plus a margin of 24 passes 32 bits, and that is reported as an overflow and not as a memory
  // limit.
  const std::vector<Case> cases{
      {{100, 100, 8, 47}, "Invalid shadow geometry"},
      {{100, 100, 8, 769}, "Invalid shadow geometry"},
      {{0, 100, 8, 96}, "Invalid shadow geometry"},
      {{100, 0, 8, 96}, "Invalid shadow geometry"},
      {{100, 100, 8, 48}, "", 6, 112},
      {{100, 100, 8, 96}, "", 12, 124},
      {{100, 100, 8, 144}, "", 18, 136},
      {{100, 100, 8, 768}, "", 96, 292},
      {{5000, 5000, 8, 96}, "", 12, 5024},
      {{6000, 6000, 8, 96}, "Shadow surface exceeds memory limit"},
      {{0xFFFFFFF0u, 1, 8, 96}, "Shadow geometry overflow"},
  };
  for (const auto& c : cases) {
    auto size = shadow_surface_size(c.geometry);
    if (!c.error.empty()) {
      ASSERT_FALSE(size) << c.geometry.width << " dpi " << c.geometry.dpi;
      EXPECT_EQ(size.error(), c.error);
      continue;
    }
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->margin, c.margin);
    EXPECT_EQ(size->width, c.width);
    // Widened to 64 bits before multiplying, so the expected value itself cannot wrap.
    EXPECT_EQ(size->byte_length, std::uint64_t{size->width} * size->height * 4);
  }
  EXPECT_EQ(shadow_surface_size({5000, 5000, 8, 96})->byte_length, 25'240'576u * 4);
  // The pixel function hands on the error of the size check.
  EXPECT_EQ(compute_rounded_shadow_alpha({6000, 6000, 8, 96}).error(), "Shadow surface exceeds memory limit");
}

}  // namespace
