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

// Rows [first, first + count) of the upright picture of a stored picture of
// `width` x `height` pixels of `bpp` bytes, each written `stride` bytes apart
// from the last: the turn without a second copy of the whole picture.
void copy_oriented_rows(const std::uint8_t* stored, std::uint32_t width, std::uint32_t height, std::size_t bpp,
                        Orientation orientation, std::uint32_t first, std::uint32_t count, std::uint8_t* out,
                        std::size_t stride);

// The upright picture; works on any colour type and depth.
DecodedImage apply_orientation(DecodedImage image, Orientation orientation);

}  // namespace image_codec
