/*
 * Checks encoded pictures in steps of rising cost: length first, then the header, then a full
 * decode where the caller wants the pixels. The dimension check is shared by the page's data URLs
 * and by the full decode, so both keep the same pixel limit. The reverse direction packs a shot
 * and, on request, its PNG into JSON for a viewer.
 */
#include "native_runtime/quick_screenshot/pictures.h"

#include <algorithm>

#include "image_codec/decode.h"
#include "image_codec/format.h"
#include "native_runtime/quick_screenshot/errors.h"
#include "payload/base64.h"
#include "payload/json.h"

namespace native_runtime::quick_screenshot {
namespace {

constexpr std::uint64_t kHeaderReaderBytes = std::uint64_t{512} << 20;
constexpr std::uint8_t kPngSignature[] = {137, 80, 78, 71, 13, 10, 26, 10};

}  // namespace

base::Result<std::pair<std::uint32_t, std::uint32_t>> check_image_dimensions(const std::vector<std::uint8_t>& bytes) {
  auto format = image_codec::detect_image_format(bytes);
  if (!format) return fail(kInvalidImage);
  image_codec::DecodeLimits limits;
  limits.max_bytes = kHeaderReaderBytes;
  auto header = image_codec::read_image_header(bytes, *format, limits);
  if (!header) return fail(kInvalidImage);
  // The product is taken in 64 bits, as 65536 x 65536 would wrap to 0 in 32 bits and pass. 8000 x
  // 4000 is exactly the limit and accepted; a zero side is reported as too large.
  if (header->width == 0 || header->height == 0 ||
      std::uint64_t{header->width} * header->height > kMaxPicturePixels) {
    return fail(kImageTooLarge);
  }
  return std::pair{header->width, header->height};
}

base::Result<image_codec::DecodedImage> decode_screenshot_image(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() > kMaxEncodedBytes) return fail(kImageTooLarge);
  if (auto size = check_image_dimensions(bytes); !size) return base::fail(size.error());
  // Can be dereferenced below without a test, since the dimension check has just detected a format
  // in the same bytes.
  auto format = image_codec::detect_image_format(bytes);
  image_codec::DecodeLimits limits;
  limits.max_bytes = kHeaderReaderBytes;
  auto image = image_codec::decode_image(bytes, *format, limits);
  if (!image) return fail(kInvalidImage);
  return std::move(*image);
}

base::Result<std::vector<std::uint8_t>> parse_png_data_url(const payload::Json& value) {
  if (!value.is_string()) return fail(kInvalidImage);
  const auto& text = value.get_ref<const std::string&>();
  // Bounds the text before decoding allocates anything. The largest picture, 33554432 bytes, takes
  // 44739244 base64 characters plus the 22 of the prefix, which is 104 below the limit.
  if (text.size() > kMaxDataUrlBytes) return fail(kImageTooLarge);
  if (!std::string_view(text).starts_with(kPngDataUrlPrefix)) return fail(kInvalidImage);
  auto bytes = payload::decode_base64_standard(std::string_view(text).substr(kPngDataUrlPrefix.size()));
  // The test for 8 bytes must precede std::equal, which reads as many bytes as the signature has.
  if (!bytes || bytes->size() < 8 || bytes->size() > kMaxEncodedBytes ||
      !std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes->begin())) {
    return fail(kInvalidImage);
  }
  if (auto size = check_image_dimensions(*bytes); !size) return base::fail(size.error());
  return std::move(*bytes);
}

payload::Json viewer_metadata_json(const ShotRecord& shot, bool with_image) {
  payload::Json value{{"id", shot.number}, {"width", shot.width}, {"height", shot.height}, {"time", shot.time}};
  if (with_image && shot.png) value["image"] = std::string(kPngDataUrlPrefix) + payload::encode_base64_standard(*shot.png);
  return value;
}

}  // namespace native_runtime::quick_screenshot
