/*
 * Works out how large a shadow surface must be and fills its alpha channel with a Gaussian falloff
 * around a rounded rectangle. The geometry is checked first, so allocation and painting run only
 * with non-zero sides, a bounded dpi and a bounded byte count. Painting visits just a border band
 * and relies on the zeroed buffer for the clear middle. The colour bytes are not written and stay
 * 0, which is black.
 */
#include "platform/window_shadow/shadow_pixels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace platform::window_shadow {
namespace {

// 12 logical pixels, rounded up: 96 dpi gives 12, 120 gives 15, and 100 gives 12.5 and so 13.
std::uint32_t margin_for(std::uint32_t dpi) { return static_cast<std::uint32_t>(std::ceil(dpi / 96.0 * 12.0)); }

// One pixel's alpha from its centre's signed distance to the rounded client
// rectangle (negative inside).
std::uint8_t alpha_at(double px, double py, double half_width, double half_height, double radius, double sigma) {
  // qx and qy are measured from the centre of the nearest corner's circle; both are positive only
  // in a corner, where hypot gives the round distance. With half sides 100 and radius 10, the
  // point (105, 0) has qx 15 and qy -90, so d = 15 - 10 = 5.
  const double qx = std::abs(px) - half_width + radius;
  const double qy = std::abs(py) - half_height + radius;
  const double d = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
  const double outside = std::max(d, 0.0);
  const double falloff = std::exp(-(outside * outside) / (2.0 * sigma * sigma));
  // Fades the shadow in across one pixel at the edge: 0 at d = -0.5 and deeper inside, half at d =
  // 0 (alpha 12), full from d = 0.5.
  const double coverage = std::clamp(d + 0.5, 0.0, 1.0);
  // std::round takes halves away from zero.
  return static_cast<std::uint8_t>(std::clamp(std::round(kPeakAlpha * falloff * coverage), 0.0, 255.0));
}

}  // namespace

base::Result<ShadowSurfaceSize> shadow_surface_size(const ShadowGeometry& g) {
  if (g.width == 0 || g.height == 0 || g.dpi < kMinDpi || g.dpi > kMaxDpi) {
    return base::fail(std::string(kInvalidGeometry));
  }
  const std::uint32_t m = margin_for(g.dpi);
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  // Added in 64 bits, so a huge client width cannot wrap around before the check below.
  const std::uint64_t width = std::uint64_t{g.width} + 2ull * m;
  const std::uint64_t height = std::uint64_t{g.height} + 2ull * m;
  if (width > kMax32 || height > kMax32) return base::fail(std::string(kGeometryOverflow));
  // Both fit in 32 bits, so the pixel count fits in 64.
  const std::uint64_t pixels = width * height;
  // Dividing the limit avoids overflow in pixels * 4. A surface of 5792 x 5792 passes; 5793 x 5793
  // does not.
  if (pixels > kMaxSurfaceBytes / 4) return base::fail(std::string(kSurfaceTooLarge));
  return ShadowSurfaceSize{m, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), pixels * 4};
}

base::Result<ShadowPixels> ShadowPixels::allocate(std::size_t byte_length) {
  // calloc: zeroed and lazily committed, and no abort when memory runs out.
  auto* data = static_cast<std::uint8_t*>(std::calloc(byte_length == 0 ? 1 : byte_length, 1));
  if (!data) return base::fail(std::string(kAllocationFailed));
  return ShadowPixels(data, byte_length);
}

base::Result<ShadowPixels> compute_rounded_shadow_alpha(const ShadowGeometry& g) {
  auto size = shadow_surface_size(g);
  if (!size) return base::fail(size.error());
  auto pixels = ShadowPixels::allocate(size->byte_length);
  if (!pixels) return base::fail(pixels.error());

  const double scale = g.dpi / 96.0;
  const double m = size->margin;
  const std::uint32_t capped = std::min(g.radius, kMaxShadowRadius);
  // Half the shorter side is the limit: a 40 x 20 client at 96 dpi with radius 32 gets 10.
  const double radius = std::min(capped * scale, std::min(g.width, g.height) * 0.5);
  const double sigma = 3.5 * scale;
  const double half_width = g.width / 2.0;
  const double half_height = g.height / 2.0;

  // Corner, margin and one spare pixel: radius 8 at 96 dpi gives 8 + 12 + 1 = 21. Pixels past the
  // band on all sides lie deep enough inside for coverage to be 0.
  const std::uint64_t band64 = static_cast<std::uint64_t>(std::ceil(capped * scale)) + size->margin + 1;
  const std::uint32_t band = static_cast<std::uint32_t>(std::min<std::uint64_t>(band64, 0xFFFFFFFFull));
  const std::uint32_t W = size->width;
  const std::uint32_t H = size->height;
  const std::uint32_t bottom_rows = H > band ? H - band : 0;
  const std::uint32_t left_end = std::min(W, band);
  const std::uint32_t right_start = W > band ? W - band : 0;

  auto bytes = pixels->bytes();
  auto paint = [&](std::uint32_t i, std::uint32_t j) {
    const double px = i + 0.5 - m - half_width;
    const double py = j + 0.5 - m - half_height;
    bytes[(std::size_t{j} * W + i) * 4 + 3] = alpha_at(px, py, half_width, half_height, radius, sigma);
  };
  for (std::uint32_t j = 0; j < H; ++j) {
    if (j < band || j >= bottom_rows) {
      for (std::uint32_t i = 0; i < W; ++i) paint(i, j);
      continue;
    }
    for (std::uint32_t i = 0; i < left_end; ++i) paint(i, j);
    // On a narrow surface the two bands overlap; with W = 30 and a band of 21 the right one would
    // start at 9, so it starts at 21 and no pixel is painted twice.
    for (std::uint32_t i = std::max(right_start, left_end); i < W; ++i) paint(i, j);
  }
  return pixels;
}

}  // namespace platform::window_shadow
