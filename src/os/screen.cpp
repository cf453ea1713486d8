/*
 * Copies a rectangle of the X root window and converts it from the server's own pixel layout to
 * four bytes per pixel. A reader owns one X connection, and size queries and reads all go through
 * it. Each read fetches the image, looks up how the image's depth is stored and which bits carry
 * each colour, and checks the reply's length before unpacking any pixel.
 */
#include "os/screen.h"

#include <bit>
#include <utility>

#include "os/x11_connection.h"

namespace os {
namespace {

// How the server lays out pixels of the root window's visual.
struct PixelLayout {
  unsigned bits_per_pixel = 0;
  unsigned scanline_pad = 0;
  bool msb_first = false;
  std::uint32_t masks[3] = {0, 0, 0};  // red, green, blue
};

// Joins two server tables: the pixmap formats give the storage size and row padding for the depth,
// the visuals give the colour masks. A depth with no format leaves bits_per_pixel at 0 and so ends
// as nothing.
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
      // In these two classes a pixel splits into colour fields by mask; in the others the whole
      // value is a colormap index or grey level.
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
  // Whole-byte sizes let read_bgrx assemble a pixel from bytes, and it divides by the pad, so that
  // must not be zero.
  if (!found || (bpp != 16 && bpp != 24 && bpp != 32) || layout.scanline_pad == 0) return std::nullopt;
  return layout;
}

// Scales the masked field to 0..255. With mask 0xF800, pixel 0x8000 gives the 5-bit field 16, and
// 16 * 255 / 31 is 131. A field wider than eight bits keeps its top eight.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  // An empty mask would give a shift of 32, undefined for this type, and a divisor of zero.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const std::uint32_t value = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  return static_cast<std::uint8_t>(value * 255u / ((1u << bits) - 1u));
}

}  // namespace

struct ScreenReader::Connection {
  X11Connection x;
};

std::expected<ScreenReader, ScreenError> ScreenReader::open(const std::optional<std::string>& display) {
  auto x = X11Connection::open(display);
  if (!x) return std::unexpected(ScreenError::NoScreen);
  return ScreenReader(std::make_unique<Connection>(std::move(*x)));
}

ScreenReader::ScreenReader(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
// Defaulted here and not in the header, since unique_ptr needs the complete Connection to destroy
// it.
ScreenReader::ScreenReader(ScreenReader&&) noexcept = default;
ScreenReader& ScreenReader::operator=(ScreenReader&&) noexcept = default;
ScreenReader::~ScreenReader() = default;

std::uint32_t ScreenReader::width() const { return connection_->x.screen().width_in_pixels; }
std::uint32_t ScreenReader::height() const { return connection_->x.screen().height_in_pixels; }

std::expected<std::vector<std::uint8_t>, ScreenError> ScreenReader::read_bgrx(std::uint32_t x, std::uint32_t y,
                                                                             std::uint16_t width,
                                                                             std::uint16_t height) const {
  const X11Connection& connection = connection_->x;
  auto reply = connection.reply(
      xcb_get_image_reply, xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, connection.root(),
                                         static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), width, height,
                                         ~std::uint32_t{0}));
  if (!reply) return std::unexpected(ScreenError::CopyFailed);

  auto layout = pixel_layout(connection.setup(), &connection.screen(), (*reply)->depth);
  if (!layout) return std::unexpected(ScreenError::UnknownPixels);
  const std::size_t bytes_per_pixel = layout->bits_per_pixel / 8;
  const std::size_t row_bits = std::size_t{width} * layout->bits_per_pixel;
  // Rows are padded to a multiple of scanline_pad bits: 3 pixels of 24 bits make 72 bits, which a
  // pad of 32 raises to 96, or 12 bytes.
  const std::size_t stride = (row_bits + layout->scanline_pad - 1) / layout->scanline_pad * layout->scanline_pad / 8;
  const std::uint8_t* data = xcb_get_image_data(reply->get());
  const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply->get()));
  // The loops below step by stride, so a shorter reply would be read past its end.
  if (length < stride * height) return std::unexpected(ScreenError::UnknownPixels);
  std::vector<std::uint8_t> bgrx(std::size_t{width} * height * 4, 0);
  for (std::uint16_t row = 0; row < height; ++row) {
    for (std::uint16_t col = 0; col < width; ++col) {
      const std::uint8_t* p = data + row * stride + col * bytes_per_pixel;
      std::uint32_t pixel = 0;
      for (std::size_t b = 0; b < bytes_per_pixel; ++b) {
        const std::size_t shift = layout->msb_first ? (bytes_per_pixel - 1 - b) * 8 : b * 8;
        pixel |= std::uint32_t{p[b]} << shift;
      }
      const std::size_t index = (std::size_t{row} * width + col) * 4;
      // The masks are stored red first, so blue comes from index 2; the fourth byte keeps the
      // vector's 0.
      bgrx[index] = channel(pixel, layout->masks[2]);
      bgrx[index + 1] = channel(pixel, layout->masks[1]);
      bgrx[index + 2] = channel(pixel, layout->masks[0]);
    }
  }
  return bgrx;
}

}  // namespace os
