#pragma once
// Writing a picture in one of the formats the tools produce, with each
// format's standard settings unless the caller picks others.
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "image_codec/format.h"
#include "image_codec/image.h"
#include "image_codec/png.h"

namespace image_codec {

inline constexpr int kDefaultJpegQuality = 92;

struct EncodeOptions {
  PngCompression png_compression = PngCompression::Fast;
  int jpeg_quality = kDefaultJpegQuality;
};

// PNG and BMP in the picture's own layout; JPEG from 8-bit RGB (alpha
// dropped: flatten first); WebP lossless and GIF from 8-bit RGBA. TIFF is not
// written.
base::Result<std::vector<std::uint8_t>> encode_image(const DecodedImage& image, ImageFormat format,
                                                     const EncodeOptions& options = {});

}  // namespace image_codec
