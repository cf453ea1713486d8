// A picture's way in from outside bytes: format detection, the header-only
// reads, the whole decode turned upright, GIF frame by frame and the WebP
// animation check. Detection looks at the first 12 bytes only; a header that
// reads stays within the limits it was read with, and one that is refused
// for a zero side declares one; a decoded picture holds exactly its pixels
// and has the upright size the header-only read gave; a WebP whose header
// reads can be told animated or not. JPEG and PNG re-encoded as JPEG a strip
// at a time give the bytes of the whole decode flattened and encoded.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image_codec/decode.h"
#include "image_codec/format.h"
#include "image_codec/gif.h"
#include "image_codec/jpeg.h"
#include "image_codec/png.h"
#include "image_codec/webp.h"

namespace {

constexpr std::uint32_t kSide = 4096;
constexpr int kMaxFrames = 16;

bool holds_together(const image_codec::DecodedImage& image) {
  return image.width != 0 && image.height != 0 && (image.depth == 8 || image.depth == 16) &&
         image.pixels.size() == image.row_bytes() * image.height;
}

// The whole picture laid over white, as 8-bit RGB.
image_codec::DecodedImage on_white(const image_codec::DecodedImage& image) {
  const auto rgba = image_codec::to_rgba8(image);
  auto out = image_codec::make_image(rgba.width, rgba.height, image_codec::ColorType::Rgb, 8);
  for (std::size_t i = 0; i < std::size_t(rgba.width) * rgba.height; ++i) {
    for (int c = 0; c < 3; ++c) out.pixels[3 * i + c] = image_codec::blend_over(rgba.pixels[4 * i + c], rgba.pixels[4 * i + 3], 255);
  }
  return out;
}

constexpr std::uint64_t kStreamCheckPixels = 512 * 512;
constexpr int kStreamQuality = 75;

void check_streamed(std::span<const std::uint8_t> bytes, image_codec::ImageFormat format,
                    const image_codec::DecodedImage& upright, const image_codec::DecodeLimits& limits) {
  if (std::uint64_t(upright.width) * upright.height > kStreamCheckPixels) return;
  const auto orientation = image_codec::read_image_orientation(bytes, format);
  if (format == image_codec::ImageFormat::Jpeg) {
    auto streamed = image_codec::transcode_jpeg(bytes, orientation, limits, kStreamQuality);
    auto whole = image_codec::encode_jpeg(on_white(upright), kStreamQuality);
    if (!streamed || !whole || *streamed != *whole) std::abort();
  }
  if (format == image_codec::ImageFormat::Png && orientation == image_codec::Orientation::Normal) {
    auto streamed = image_codec::encode_png_on_white_as_jpeg(bytes, limits, kStreamQuality);
    auto whole = image_codec::encode_jpeg(on_white(upright), kStreamQuality);
    if (!streamed || !whole) std::abort();
    if (*streamed && **streamed != *whole) std::abort();
  }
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
    check_streamed(bytes, *format, *image, limits);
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
