#pragma once
// Linear (triangle) resampling of 8-bit pictures, the resize of the model
// inputs: text recognition and background matting scale every picture they
// feed a model with it. When shrinking, the triangle widens with the scale, so
// every input pixel counts; the weights are fixed-point with rounding, the
// horizontal pass runs first and its 8-bit result feeds the vertical pass, as
// common image libraries do, so a model sees what it was trained on. Channels
// are resampled independently (alpha is not premultiplied).
#include <cstdint>

#include "image_codec/image.h"

namespace image_codec {

// To exactly width × height (a side of 0 counts as 1). Takes 8-bit pictures
// of any colour type; a 16-bit one is reduced to 8 bits first.
DecodedImage resize_triangle(const DecodedImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace image_codec
