#pragma once
// The eight EXIF orientations and turning a decoded picture upright.
#include <cstdint>

#include "image_codec/image.h"

namespace image_codec {

// Values as stored in the EXIF tag: how the stored rows must be turned to
// show the picture upright.
enum class Orientation : std::uint8_t {
  Normal = 1,
  MirrorHorizontal = 2,
  Rotate180 = 3,
  MirrorVertical = 4,
  Transpose = 5,   // mirror horizontally, then rotate 270 degrees clockwise
  Rotate90 = 6,    // rotate 90 degrees clockwise
  Transverse = 7,  // mirror horizontally, then rotate 90 degrees clockwise
  Rotate270 = 8,   // rotate 270 degrees clockwise
};

// 1..8 as their orientation; anything else is no transformation.
Orientation orientation_from_exif(std::uint32_t value);
// The four orientations that turn by a quarter, so width and height swap.
bool orientation_swaps_axes(Orientation orientation);

// The upright picture; works on any colour type and depth.
DecodedImage apply_orientation(DecodedImage image, Orientation orientation);

}  // namespace image_codec
