#include "native_runtime/core/screen_picker/screen.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace native_runtime::core::screen_picker {
namespace {

constexpr std::int64_t kHalf = kSampleSide / 2;

// One connection to the X server for one call. XCB reports protocol errors
// with the reply, so nothing process-wide (as Xlib's error handler is) is
// touched and a failed request never ends the program.
class Connection {
 public:
  Connection() { connection_ = xcb_connect(nullptr, &screen_number_); }
  ~Connection() {
    if (connection_) xcb_disconnect(connection_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  bool ok() const { return connection_ && !xcb_connection_has_error(connection_) && screen(); }

  xcb_screen_t* screen() const {
    if (!connection_ || xcb_connection_has_error(connection_)) return nullptr;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
      if (i == screen_number_) return it.data;
    }
    return nullptr;
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  int screen_number_ = 0;
};

struct Free {
  void operator()(void* p) const { std::free(p); }
};

// How the server lays out pixels of the root window's visual.
struct PixelLayout {
  unsigned bits_per_pixel = 0;
  unsigned scanline_pad = 0;
  bool msb_first = false;
  std::uint32_t masks[3] = {0, 0, 0};  // red, green, blue
};

std::optional<PixelLayout> pixel_layout(const xcb_setup_t* setup, const xcb_screen_t* screen, std::uint8_t depth) {
  PixelLayout layout;
  layout.msb_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
    if (f.data->depth == depth) {
      layout.bits_per_pixel = f.data->bits_per_pixel;
      layout.scanline_pad = f.data->scanline_pad;
    }
  }
  bool found = false;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0 && !found; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != screen->root_visual) continue;
      if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR && v.data->_class != XCB_VISUAL_CLASS_DIRECT_COLOR) {
        return std::nullopt;
      }
      layout.masks[0] = v.data->red_mask;
      layout.masks[1] = v.data->green_mask;
      layout.masks[2] = v.data->blue_mask;
      found = true;
      break;
    }
  }
  const unsigned bpp = layout.bits_per_pixel;
  if (!found || (bpp != 16 && bpp != 24 && bpp != 32) || layout.scanline_pad == 0) return std::nullopt;
  return layout;
}

std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const std::uint32_t value = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  return static_cast<std::uint8_t>(value * 255u / ((1u << bits) - 1u));
}

}  // namespace

std::string hex_colour_text(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", red, green, blue);
  return text;
}

std::string rgb_colour_text(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  char text[24];
  std::snprintf(text, sizeof text, "rgb(%u, %u, %u)", unsigned(red), unsigned(green), unsigned(blue));
  return text;
}

base::Result<ScreenBounds> checked_bounds(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return base::fail(std::string(kScreenSizeUnreadable));
  return ScreenBounds{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::uint32_t>(width),
                      static_cast<std::uint32_t>(height)};
}

ScreenColorSample sample_from_bgrx(std::int32_t x, std::int32_t y, std::span<const std::uint8_t> bgrx) {
  ScreenColorSample sample;
  sample.x = x;
  sample.y = y;
  sample.pixels.resize(kRgbBytes);
  for (std::size_t i = 0; i < kSamplePixels && i * 4 + 3 < bgrx.size(); ++i) {
    sample.pixels[i * 3] = bgrx[i * 4 + 2];
    sample.pixels[i * 3 + 1] = bgrx[i * 4 + 1];
    sample.pixels[i * 3 + 2] = bgrx[i * 4];
  }
  const std::uint8_t* centre = sample.pixels.data() + kCentrePixel * 3;
  sample.hex = hex_colour_text(centre[0], centre[1], centre[2]);
  sample.rgb = rgb_colour_text(centre[0], centre[1], centre[2]);
  return sample;
}

base::Result<ScreenBounds> screen_picker_bounds() {
  Connection connection;
  if (!connection.ok()) return base::fail(std::string(kScreenSizeUnreadable));
  const xcb_screen_t* screen = connection.screen();
  // The root window spans every monitor and always starts at the origin.
  return checked_bounds(0, 0, screen->width_in_pixels, screen->height_in_pixels);
}

base::Result<ScreenColorSample> screen_color_sample(std::int32_t x, std::int32_t y) {
  Connection connection;
  if (!connection.ok()) return base::fail(std::string(kScreenUnreadable));
  const xcb_screen_t* screen = connection.screen();

  // Only the part of the block that lies on the screen is read; the rest
  // stays black, as a copy from outside the screen gives.
  std::vector<std::uint8_t> bgrx(kBgrxBytes, 0);
  const std::int64_t left = std::int64_t{x} - kHalf;
  const std::int64_t top = std::int64_t{y} - kHalf;
  const std::int64_t x0 = std::max<std::int64_t>(left, 0);
  const std::int64_t y0 = std::max<std::int64_t>(top, 0);
  const std::int64_t x1 = std::min<std::int64_t>(left + kSampleSide, screen->width_in_pixels);
  const std::int64_t y1 = std::min<std::int64_t>(top + kSampleSide, screen->height_in_pixels);
  if (x0 < x1 && y0 < y1) {
    const auto width = static_cast<std::uint16_t>(x1 - x0);
    const auto height = static_cast<std::uint16_t>(y1 - y0);
    auto cookie = xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0), width, height,
                                ~std::uint32_t{0});
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_image_reply_t, Free> reply(xcb_get_image_reply(connection.get(), cookie, &error));
    std::unique_ptr<xcb_generic_error_t, Free> error_owner(error);
    if (!reply || error) return base::fail(std::string(kCopyFailed));

    auto layout = pixel_layout(xcb_get_setup(connection.get()), screen, reply->depth);
    if (!layout) return base::fail(std::string(kPixelsUnreadable));
    const std::size_t bytes_per_pixel = layout->bits_per_pixel / 8;
    const std::size_t row_bits = std::size_t{width} * layout->bits_per_pixel;
    const std::size_t stride = (row_bits + layout->scanline_pad - 1) / layout->scanline_pad * layout->scanline_pad / 8;
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
    if (length < stride * height) return base::fail(std::string(kPixelsUnreadable));
    for (std::uint16_t row = 0; row < height; ++row) {
      for (std::uint16_t col = 0; col < width; ++col) {
        const std::uint8_t* p = data + row * stride + col * bytes_per_pixel;
        std::uint32_t pixel = 0;
        for (std::size_t b = 0; b < bytes_per_pixel; ++b) {
          const std::size_t shift = layout->msb_first ? (bytes_per_pixel - 1 - b) * 8 : b * 8;
          pixel |= std::uint32_t{p[b]} << shift;
        }
        const std::size_t index =
            static_cast<std::size_t>((y0 - top + row) * kSampleSide + (x0 - left + col)) * 4;
        bgrx[index] = channel(pixel, layout->masks[2]);
        bgrx[index + 1] = channel(pixel, layout->masks[1]);
        bgrx[index + 2] = channel(pixel, layout->masks[0]);
      }
    }
  }
  return sample_from_bgrx(x, y, bgrx);
}

}  // namespace native_runtime::core::screen_picker
