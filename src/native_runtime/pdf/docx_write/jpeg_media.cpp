/*
 * Checks a JPEG by its first and last bytes and then by its header's dimensions; a bad shape is
 * invalid, while sides or pixels out of range are too large.
 */
#include "image_codec/jpeg.h"
#include "native_runtime/pdf/docx_write/docx_package.h"
#include "native_runtime/pdf/docx_write/errors.h"

namespace native_runtime::pdf::docx_write {

base::Status check_docx_jpeg(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  // The length test comes first because the indexing relies on it.
  if (n < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF || bytes[n - 2] != 0xFF ||
      bytes[n - 1] != 0xD9) {
    return base::fail(std::string(kOutputInvalid));
  }
  // The header alone: no pixel is decoded.
  const auto header = image_codec::read_jpeg_header(bytes, image_codec::DecodeLimits{});
  if (!header) return base::fail(std::string(kOutputInvalid));
  const std::uint64_t width = header->width;
  const std::uint64_t height = header->height;
  // A side of 0 also ends here. Both limits are needed: 5000 by 3200 is exactly 16000000 and
  // passes, 8192 by 8192 does not.
  if (width < 1 || width > kMaxJpegSide || height < 1 || height > kMaxJpegSide || width * height > kMaxJpegPixels) {
    return base::fail(std::string(kOutputLarge));
  }
  return base::ok();
}

}  // namespace native_runtime::pdf::docx_write
