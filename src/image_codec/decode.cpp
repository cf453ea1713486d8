/*
 * Routes picture bytes to the reader for their format and joins the result with the EXIF
 * orientation. The lower-level functions take a known format and report the picture as stored. The
 * two that take a hint settle the format first, read the orientation from the original bytes, then
 * decode or read the header and adjust the result. A failure at any of these steps is returned as
 * an error, except that missing orientation data counts as Normal.
 */
#include "image_codec/decode.h"

#include <utility>

#include "image_codec/bmp.h"
#include "image_codec/containers.h"
#include "image_codec/exif.h"
#include "image_codec/gif.h"
#include "image_codec/jpeg.h"
#include "image_codec/png.h"
#include "image_codec/webp.h"

namespace image_codec {

namespace {

// Returns the bare error type, which converts to the Result of either a header or a picture, so
// both switches can share it.
std::unexpected<std::string> unsupported(ImageFormat format) {
  return base::fail("Unsupported image format: " + std::string(image_format_name(format)));
}

}  // namespace

base::Result<ImageHeader> read_image_header(std::span<const std::uint8_t> bytes, ImageFormat format,
                                            const DecodeLimits& limits) {
  switch (format) {
    case ImageFormat::Png: return read_png_header(bytes, limits);
    case ImageFormat::Jpeg: return read_jpeg_header(bytes, limits);
    case ImageFormat::Gif: return read_gif_header(bytes, limits);
    case ImageFormat::Webp: return read_webp_header(bytes, limits);
    case ImageFormat::Bmp: return read_bmp_header(bytes, limits);
    // Breaks out to the shared error. TIFF is recognised by its signature but has no pixel reader
    // here.
    case ImageFormat::Tiff: break;
  }
  return unsupported(format);
}

Orientation read_image_orientation(std::span<const std::uint8_t> bytes, ImageFormat format) {
  const auto block = find_exif_block(bytes, format);
  return block ? exif_orientation(*block) : Orientation::Normal;
}

base::Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format,
                                        const DecodeLimits& limits) {
  switch (format) {
    case ImageFormat::Png: return decode_png(bytes, limits);
    case ImageFormat::Jpeg: return decode_jpeg(bytes, limits);
    case ImageFormat::Gif: return decode_gif(bytes, limits);
    case ImageFormat::Webp: return decode_webp(bytes, limits);
    case ImageFormat::Bmp: return decode_bmp(bytes, limits);
    case ImageFormat::Tiff: break;
  }
  return unsupported(format);
}

base::Result<DecodedImage> open_image(std::span<const std::uint8_t> bytes, std::optional<ImageFormat> hint,
                                      const DecodeLimits& limits) {
  // The hint may come from a wrong extension: PNG bytes with a JPEG hint still go to the PNG
  // decoder.
  auto format = choose_image_format(bytes, hint);
  if (!format) return base::fail(format.error());
  // Taken from the file bytes, since the decoded picture carries pixels as stored. A format that
  // cannot be decoded still passes through here and fails in the next call.
  const Orientation orientation = read_image_orientation(bytes, *format);
  auto image = decode_image(bytes, *format, limits);
  if (!image) return image;
  return apply_orientation(std::move(*image), orientation);
}

base::Result<ImageHeader> read_oriented_image_size(std::span<const std::uint8_t> bytes,
                                                   std::optional<ImageFormat> hint, const DecodeLimits& limits) {
  auto format = choose_image_format(bytes, hint);
  if (!format) return base::fail(format.error());
  const Orientation orientation = read_image_orientation(bytes, *format);
  auto header = read_image_header(bytes, *format, limits);
  if (!header) return header;
  // Swapping keeps this size in step with open_image: a stored 4000 x 3000 with a quarter turn is
  // reported as 3000 x 4000.
  if (orientation_swaps_axes(orientation)) std::swap(header->width, header->height);
  return header;
}

}  // namespace image_codec
