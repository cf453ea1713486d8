// Format detection and the header-only reads that follow it, on outside
// bytes: detection looks at the first 12 bytes only, and a header that reads
// has a size within the limits it was read with.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image_codec/decode.h"
#include "image_codec/format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto format = image_codec::detect_image_format(bytes);
  if (image_codec::detect_image_format(bytes.first(std::min<std::size_t>(size, 12))) != format) std::abort();
  if (!format) return 0;
  const image_codec::DecodeLimits limits{.max_bytes = 64u << 20, .max_width = 32768, .max_height = 32768};
  if (auto header = image_codec::read_image_header(bytes, *format, limits)) {
    if (header->width == 0 || header->height == 0 || header->width > 32768 || header->height > 32768) std::abort();
  }
  (void)image_codec::read_image_orientation(bytes, *format);
  (void)image_codec::read_oriented_image_size(bytes, std::nullopt, limits);
  return 0;
}
