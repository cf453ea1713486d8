// Picture bytes through the file-search preview steps: a decoded picture
// stays within 24,000,000 pixels, and its preview is a PNG of at most
// 73,728 bytes that decodes to at most 128 x 128 pixels.
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "image_codec/png.h"
#include "native_runtime/file_search/worker/thumbnail_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = native_runtime::file_search;
  const auto image = fs::decode_thumbnail_image(std::span<const std::uint8_t>(data, size));
  if (!image) return 0;
  FUZZ_CHECK(std::uint64_t{image->width} * image->height <= fs::kMaxThumbnailPixels);
  const auto preview = fs::encode_thumbnail(*image);
  FUZZ_CHECK(preview.has_value());
  if (!*preview) return 0;
  FUZZ_CHECK((*preview)->size() <= 73728);
  const auto png = image_codec::decode_png(**preview, {});
  FUZZ_CHECK(png && png->width <= 128 && png->height <= 128 && png->color_type == image_codec::ColorType::Rgba);
  return 0;
}
