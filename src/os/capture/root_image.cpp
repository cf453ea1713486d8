/*
 * Reads a rectangle of the root window into one BGRA buffer. The area is checked against the
 * screen first, then fetched in bands of whole rows that are copied one below the other. A band
 * that fails ends the read with that band's error, without a partial picture.
 */
#include "os/capture/root_image.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace os::capture {
namespace {

// About 4 MiB of pixels per request.
constexpr std::size_t kBandBytes = std::size_t{4} << 20;

}  // namespace

std::expected<std::vector<std::uint8_t>, ScreenError> read_root_bgra(const std::optional<std::string>& display,
                                                                    const base::PhysicalRect& area) {
  auto screen = ScreenReader::open(display);
  if (!screen) return std::unexpected(screen.error());
  // The sums are taken in 64 bits: x = 1 with width 0xffffffff gives 0x100000000 and is refused,
  // where 32 bits would wrap to 0.
  if (area.x < 0 || area.y < 0 || area.width == 0 || area.height == 0 ||
      std::uint64_t{std::uint32_t(area.x)} + area.width > screen->width() ||
      std::uint64_t{std::uint32_t(area.y)} + area.height > screen->height() ||
      area.width > std::numeric_limits<std::uint16_t>::max()) {
    return std::unexpected(ScreenError::CopyFailed);
  }
  const std::size_t row_bytes = std::size_t{area.width} * 4;
  // At a width of 1920 a row is 7680 bytes and a band 546 rows, so 1080 rows take bands of 546 and
  // 534. The upper bound keeps the count within 16 bits for narrow areas: a width of 1 would
  // otherwise give 1048576 rows.
  const std::uint32_t band_rows =
      static_cast<std::uint32_t>(std::clamp<std::size_t>(kBandBytes / row_bytes, 1, 0x7fff));
  std::vector<std::uint8_t> pixels(row_bytes * area.height);
  for (std::uint32_t row = 0; row < area.height; row += band_rows) {
    const auto rows = static_cast<std::uint16_t>(std::min(band_rows, area.height - row));
    auto band = screen->read_bgrx(static_cast<std::uint32_t>(area.x), static_cast<std::uint32_t>(area.y) + row,
                                  static_cast<std::uint16_t>(area.width), rows);
    if (!band) return std::unexpected(band.error());
    std::memcpy(pixels.data() + row_bytes * row, band->data(), band->size());
  }
  // The fourth byte comes from the server as filler, so it is set to opaque.
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  return pixels;
}

}  // namespace os::capture
