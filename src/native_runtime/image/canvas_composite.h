#pragma once
// Painting one picture onto a canvas.
#include <cstdint>

#include "image_codec/image.h"

namespace native_runtime::image {

// Straight-alpha source-over of an 8-bit RGBA picture onto the 8-bit RGBA
// canvas at (left, top), clipped to the canvas.
void composite_over(image_codec::DecodedImage& canvas, const image_codec::DecodedImage& picture, std::uint32_t left,
                    std::uint32_t top);

}  // namespace native_runtime::image
