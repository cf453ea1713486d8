// A picture's way in from outside bytes: format detection, the header-only
// reads, the whole decode turned upright, GIF frame by frame and the WebP
// animation check. Detection looks at the first 12 bytes only; a header that
// reads stays within the limits it was read with, and one that is refused
// for a zero side declares one; a decoded picture holds exactly its pixels
// and has the upright size the header-only read gave; a WebP whose header
// reads can be told animated or not.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image_codec/decode.h"
#include "image_codec/format.h"
#include "image_codec/gif.h"
#include "image_codec/webp.h"

namespace {

constexpr std::uint32_t kSide = 4096;
constexpr int kMaxFrames = 16;

bool holds_together(const image_codec::DecodedImage& image) {
  return image.width != 0 && image.height != 0 && (image.depth == 8 || image.depth == 16) &&
         image.pixels.size() == image.row_bytes() * image.height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto format = image_codec::detect_image_format(bytes);
  if (image_codec::detect_image_format(bytes.first(std::min<std::size_t>(size, 12))) != format) std::abort();
  if (!format) return 0;
  const image_codec::DecodeLimits limits{.max_bytes = 16u << 20, .max_width = kSide, .max_height = kSide};
  if (auto header = image_codec::read_image_header(bytes, *format, limits)) {
    if (header->width == 0 || header->height == 0 || header->width > kSide || header->height > kSide) std::abort();
    if (*format == image_codec::ImageFormat::Webp && !image_codec::webp_is_animated(bytes)) std::abort();
  } else if (*format == image_codec::ImageFormat::Png && header.error() == image_codec::kNoPixels) {
    // Only an IHDR that says so right after the signature.
    const auto side = [&](std::size_t at) { return bytes[at] | bytes[at + 1] | bytes[at + 2] | bytes[at + 3]; };
    if (size < 24 || (side(16) != 0 && side(20) != 0)) std::abort();
  }
  const auto upright = image_codec::read_oriented_image_size(bytes, std::nullopt, limits);
  if (auto image = image_codec::open_image(bytes, std::nullopt, limits)) {
    if (!holds_together(*image)) std::abort();
    if (upright && (upright->width != image->width || upright->height != image->height)) std::abort();
  }
  if (*format == image_codec::ImageFormat::Gif) {
    auto reader = image_codec::GifFrameReader::open(bytes, limits);
    for (int frame = 0; reader && frame < kMaxFrames; ++frame) {
      auto next = reader->next_frame();
      if (!next || !*next) break;
      if (!holds_together(reader->canvas())) std::abort();
    }
  }
  return 0;
}
