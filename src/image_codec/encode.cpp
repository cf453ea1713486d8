/*
 * Hands a picture to the encoder of the requested format, passing on the PNG compression or JPEG
 * quality where it applies and ignoring the options otherwise.
 */
#include "image_codec/encode.h"

#include "image_codec/bmp.h"
#include "image_codec/gif.h"
#include "image_codec/jpeg.h"
#include "image_codec/webp.h"

namespace image_codec {

base::Result<std::vector<std::uint8_t>> encode_image(const DecodedImage& image, ImageFormat format,
                                                     const EncodeOptions& options) {
  switch (format) {
    case ImageFormat::Png: return encode_png(image, options.png_compression);
    case ImageFormat::Jpeg: return encode_jpeg(image, options.jpeg_quality);
    case ImageFormat::Webp: return encode_webp_lossless(image);
    case ImageFormat::Gif: return encode_gif(image);
    case ImageFormat::Bmp: return encode_bmp(image);
    // Leaves the switch for the error below, so no empty result passes for a file.
    case ImageFormat::Tiff: break;
  }
  return base::fail("TIFF encoding is not supported");
}

}  // namespace image_codec
