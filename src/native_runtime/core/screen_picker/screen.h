#pragma once
// What the picker reads from the screen: the virtual screen (every monitor
// together, the X root window) and the 21x21 block of pixels around a point.
// Each call opens a connection of its own to the display the Env's DISPLAY
// names (os/screen.h), so calls stand alone and may run on any thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"
#include "base/result.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace native_runtime::core::screen_picker {

inline constexpr std::string_view kScreenSizeUnreadable = "无法读取 Windows 虚拟桌面尺寸";
inline constexpr std::string_view kScreenUnreadable = "无法读取桌面屏幕像素";
inline constexpr std::string_view kCopyFailed = "屏幕区域复制失败";
inline constexpr std::string_view kPixelsUnreadable = "无法读取取色像素数据";

inline constexpr std::uint32_t kSampleSide = 21;
inline constexpr std::size_t kSamplePixels = kSampleSide * kSampleSide;
inline constexpr std::size_t kCentrePixel = 220;  // row 10, column 10
inline constexpr std::size_t kBgrxBytes = kSamplePixels * 4;
inline constexpr std::size_t kRgbBytes = kSamplePixels * 3;

// Physical pixels.
using ScreenBounds = base::PhysicalRect;

struct ScreenColorSample {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = kSampleSide;
  std::uint32_t height = kSampleSide;
  std::vector<std::uint8_t> pixels;  // red, green, blue per pixel, rows top to bottom
  std::string hex;                   // "#0A7FFF"
  std::string rgb;                   // "rgb(10, 127, 255)"
};

std::string hex_colour_text(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
std::string rgb_colour_text(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// The rectangle, or the screen-size error when width or height is not above 0.
base::Result<ScreenBounds> checked_bounds(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height);

// The sample of the block centred on (x, y), given as blue, green, red and
// one unused byte per pixel (kBgrxBytes bytes).
ScreenColorSample sample_from_bgrx(std::int32_t x, std::int32_t y, std::span<const std::uint8_t> bgrx);

// Body of `screen_picker_bounds`.
base::Result<ScreenBounds> screen_picker_bounds(const os::Env& env);

// Body of `screen_color_sample`. Pixels of the block that lie off the screen
// read as black.
base::Result<ScreenColorSample> screen_color_sample(const os::Env& env, std::int32_t x, std::int32_t y);

}  // namespace native_runtime::core::screen_picker

template <>
struct payload::RecordTraits<native_runtime::core::screen_picker::ScreenBounds> {
  using T = native_runtime::core::screen_picker::ScreenBounds;
  static constexpr std::string_view name = "ScreenBounds";
  static constexpr auto fields = std::tuple{payload::field("x", &T::x), payload::field("y", &T::y),
                                            payload::field("width", &T::width), payload::field("height", &T::height)};
};

template <>
struct payload::RecordTraits<native_runtime::core::screen_picker::ScreenColorSample> {
  using T = native_runtime::core::screen_picker::ScreenColorSample;
  static constexpr std::string_view name = "ScreenColorSample";
  static constexpr auto fields =
      std::tuple{payload::field("x", &T::x),           payload::field("y", &T::y),
                 payload::field("width", &T::width),   payload::field("height", &T::height),
                 payload::field("pixels", &T::pixels), payload::field("hex", &T::hex),
                 payload::field("rgb", &T::rgb)};
};
