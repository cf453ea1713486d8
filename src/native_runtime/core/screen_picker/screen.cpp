/*
 * Reads the desktop's rectangle and the colours around one point, asking the compositor in a
 * Wayland session and the X root window otherwise. Both sampling branches end in sample_from_bgrx,
 * which turns a 21x21 block of four-byte pixels into RGB and formats the middle one as text. No
 * state is kept between calls, so bounds and samples can be asked for in any order.
 */
#include "native_runtime/core/screen_picker/screen.h"

#include <algorithm>
#include <cstdio>

#include "os/capture/wayland_screen.h"
#include "os/env.h"
#include "os/screen.h"
#include "os/session.h"

namespace native_runtime::core::screen_picker {
namespace {

// 21 / 2 gives 10, so the block runs from x - 10 to x + 10 with the point in the middle. It is
// signed and 64 bits wide so that the X11 arithmetic below can go negative.
constexpr std::int64_t kHalf = kSampleSide / 2;

}  // namespace

std::string hex_colour_text(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // Exactly fits "#", six digits and the terminator.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", red, green, blue);
  return text;
}

std::string rgb_colour_text(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // The longest text, "rgb(255, 255, 255)", takes 18 characters and the terminator.
  char text[24];
  std::snprintf(text, sizeof text, "rgb(%u, %u, %u)", unsigned(red), unsigned(green), unsigned(blue));
  return text;
}

base::Result<ScreenBounds> checked_bounds(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
  // Tested while the values are still signed: a width of -1 cast first would become 4294967295 and
  // pass.
  if (width <= 0 || height <= 0) return base::fail(std::string(kScreenSizeUnreadable));
  return ScreenBounds{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::uint32_t>(width),
                      static_cast<std::uint32_t>(height)};
}

ScreenColorSample sample_from_bgrx(std::int32_t x, std::int32_t y, std::span<const std::uint8_t> bgrx) {
  ScreenColorSample sample;
  sample.x = x;
  sample.y = y;
  sample.pixels.resize(kRgbBytes);
  // A pixel is taken only when all four of its bytes are there, so 10 bytes give 2 pixels. The
  // rest stays black from the zero-filling resize.
  for (std::size_t i = 0; i < kSamplePixels && i * 4 + 3 < bgrx.size(); ++i) {
    sample.pixels[i * 3] = bgrx[i * 4 + 2];
    sample.pixels[i * 3 + 1] = bgrx[i * 4 + 1];
    sample.pixels[i * 3 + 2] = bgrx[i * 4];
  }
  // Pixel 220 is 10 * 21 + 10, and its red byte sits at 660.
  const std::uint8_t* centre = sample.pixels.data() + kCentrePixel * 3;
  sample.hex = hex_colour_text(centre[0], centre[1], centre[2]);
  sample.rgb = rgb_colour_text(centre[0], centre[1], centre[2]);
  return sample;
}

base::Result<ScreenBounds> screen_picker_bounds(const os::Env& env) {
  // A Wayland session's outputs as the compositor lays them out; only a
  // compositor that lets programs copy its outputs (screencopy) is read.
  if (os::session_kind(env) == os::SessionKind::Wayland) {
    auto layout = os::capture::wayland_screen_layout(env);
    if (!layout || !layout->screencopy) return base::fail(std::string(kScreenSizeUnreadable));
    return checked_bounds(layout->bounds.x, layout->bounds.y, layout->bounds.width, layout->bounds.height);
  }
  auto screen = os::ScreenReader::open(env.variable("DISPLAY"));
  if (!screen) return base::fail(std::string(kScreenSizeUnreadable));
  // The root window spans every monitor and always starts at the origin.
  return checked_bounds(0, 0, screen->width(), screen->height());
}

base::Result<ScreenColorSample> screen_color_sample(const os::Env& env, std::int32_t x, std::int32_t y) {
  if (os::session_kind(env) == os::SessionKind::Wayland) {
    // What no output covers reads black, as outside the X11 screen.
    const base::PhysicalRect block{x - static_cast<std::int32_t>(kHalf), y - static_cast<std::int32_t>(kHalf),
                                   kSampleSide, kSampleSide};
    auto bgra = os::capture::read_wayland_screen_bgra(env, block);
    // Only a failed copy gets its own text; every other capture error reports the screen as
    // unreadable.
    if (!bgra) {
      return base::fail(std::string(bgra.error() == os::capture::WaylandCaptureError::Failed ? kCopyFailed
                                                                                            : kScreenUnreadable));
    }
    return sample_from_bgrx(x, y, *bgra);
  }
  auto screen = os::ScreenReader::open(env.variable("DISPLAY"));
  if (!screen) return base::fail(std::string(kScreenUnreadable));

  // Only the part of the block that lies on the screen is read; the rest
  // stays black, as a copy from outside the screen gives.
  std::vector<std::uint8_t> bgrx(kBgrxBytes, 0);
  // With x = 3 on a wide screen, left is -7, x0 is 0 and x1 is 14, so 14 columns are read.
  const std::int64_t left = std::int64_t{x} - kHalf;
  const std::int64_t top = std::int64_t{y} - kHalf;
  const std::int64_t x0 = std::max<std::int64_t>(left, 0);
  const std::int64_t y0 = std::max<std::int64_t>(top, 0);
  const std::int64_t x1 = std::min<std::int64_t>(left + kSampleSide, screen->width());
  const std::int64_t y1 = std::min<std::int64_t>(top + kSampleSide, screen->height());
  // The overlap is empty once the point lies far enough outside, for example x = -11, where x1 is
  // 0. Nothing is read then and the sample is black, not an error.
  if (x0 < x1 && y0 < y1) {
    // The overlap is at most 21 each way, so the narrowing loses nothing.
    const auto width = static_cast<std::uint16_t>(x1 - x0);
    const auto height = static_cast<std::uint16_t>(y1 - y0);
    auto block = screen->read_bgrx(static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), width, height);
    if (!block) {
      return base::fail(std::string(block.error() == os::ScreenError::CopyFailed ? kCopyFailed : kPixelsUnreadable));
    }
    for (std::uint16_t row = 0; row < height; ++row) {
      const std::size_t from = std::size_t{row} * width * 4;
      // Source rows are packed to the clipped width while target rows are always 21 pixels. For x
      // = 3, y = 10, row 0 lands at pixel 7, byte 28.
      const std::size_t to = static_cast<std::size_t>((y0 - top + row) * kSampleSide + (x0 - left)) * 4;
      std::copy_n(block->data() + from, std::size_t{width} * 4, bgrx.data() + to);
    }
  }
  return sample_from_bgrx(x, y, bgrx);
}

}  // namespace native_runtime::core::screen_picker
