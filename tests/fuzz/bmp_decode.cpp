// Our BMP decoder on outside bytes: a picture that decodes has the size and
// layout its header states, and the header read agrees with the decode.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image_codec/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const image_codec::DecodeLimits limits{.max_bytes = 64u << 20};
  const auto header = image_codec::read_bmp_header(bytes, limits);
  const auto image = image_codec::decode_bmp(bytes, limits);
  if (!image) return 0;
  if (!header || header->width != image->width || header->height != image->height) std::abort();
  if (image->depth != 8 || image->pixels.size() != image->row_bytes() * image->height) std::abort();
  return 0;
}
