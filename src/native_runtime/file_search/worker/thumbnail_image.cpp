/*
 * Decodes picture bytes into an upright image and shrinks an image into a small PNG, with a limit
 * checked at each stage so that costly work starts only on input that passed the cheaper test.
 */
#include "native_runtime/file_search/worker/thumbnail_image.h"

#include <utility>

#include "image_codec/decode.h"
#include "image_codec/png.h"
#include "image_codec/resize.h"
#include "native_runtime/file_search/worker/worker_client.h"

namespace native_runtime::file_search {

base::Result<image_codec::DecodedImage> decode_thumbnail_image(std::span<const std::uint8_t> bytes) {
  const auto format = image_codec::detect_image_format(bytes);
  if (!format) return base::fail("Unsupported image format");
  // The size first, under the codecs' usual limit, so that a huge picture is
  // refused before the decode cap is even considered.
  auto header = image_codec::read_image_header(bytes, *format);
  if (!header) return base::fail(std::move(header.error()));
  // Widened before multiplying, since 70000 × 70000 would wrap in 32 bits. A picture of 6000 ×
  // 4000 is exactly 24,000,000 pixels and still passes.
  if (std::uint64_t{header->width} * header->height > kMaxThumbnailPixels) {
    return base::fail("Image has more pixels than a preview may decode");
  }
  const image_codec::Orientation orientation = image_codec::read_image_orientation(bytes, *format);
  auto image = image_codec::decode_image(bytes, *format, {.max_bytes = kThumbnailDecodeBytes});
  if (!image) return image;
  return image_codec::apply_orientation(std::move(*image), orientation);
}

// Too large is no failure but an answer without a picture; the parent would refuse bigger bytes as
// a protocol error.
std::optional<std::vector<std::uint8_t>> keep_thumbnail_png(std::vector<std::uint8_t> png) {
  if (png.size() > kMaxThumbnailBytes) return std::nullopt;
  return png;
}

base::Result<std::optional<std::vector<std::uint8_t>>> encode_thumbnail(const image_codec::DecodedImage& image) {
  const auto size = image_codec::fit_size(image.width, image.height, kThumbnailSide, kThumbnailSide);
  // Reduced before the conversion to RGBA, so only the small image is converted.
  const image_codec::DecodedImage small =
      image_codec::to_rgba8(image_codec::reduce_thumbnail(image, size.width, size.height));
  auto png = image_codec::encode_png(small, image_codec::PngCompression::Fast);
  if (!png) return base::fail("file-search:thumbnail");
  return keep_thumbnail_png(std::move(*png));
}

}  // namespace native_runtime::file_search
