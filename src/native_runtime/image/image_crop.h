#pragma once
// Crop and rotate: a quarter-turn rotation, optional mirroring and a
// rectangle cut out of the turned picture, all exact moves of pixels in the
// picture's own layout, written as a new file under a free name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "image_codec/image.h"
#include "image_codec/resize.h"

namespace os {
class Env;
}

namespace native_runtime::image {

inline constexpr std::string_view kCropWorkerFailed = "image-crop:worker-failed";

struct CropImageJob {
  os::Env& env;
  std::string input_path;
  std::string output_dir;
  std::optional<std::string> output_name;
  std::uint32_t crop_x = 0;
  std::uint32_t crop_y = 0;
  std::uint32_t crop_width = 0;
  std::uint32_t crop_height = 0;
  std::uint16_t rotation = 0;
  bool flip_horizontal = false;
  bool flip_vertical = false;
  std::string format;
  std::uint8_t jpeg_quality = 0;
  std::string background_rgba;
};

struct CropImageResult {
  std::string output_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t bytes = 0;
  std::string format;
  bool operator==(const CropImageResult&) const = default;
};

// The size after turning clockwise by 0, 90, 180 or 270 degrees; else
// "image-crop:invalid-rotation".
base::Result<image_codec::ImageSize> rotated_dimensions(std::uint32_t width, std::uint32_t height,
                                                        std::uint16_t rotation);

// "image-crop:invalid-crop" for an empty rectangle or an edge past 32 bits,
// "image-crop:crop-out-of-bounds" for one reaching beyond the turned picture.
base::Status validate_crop_rect(const CropImageJob& job, std::uint32_t turned_width, std::uint32_t turned_height);

// Turned clockwise, then mirrored left-right, then top-bottom; the rotation
// is one of the four that rotated_dimensions accepts.
image_codec::DecodedImage rotate_and_flip(const image_codec::DecodedImage& image, std::uint16_t rotation,
                                          bool flip_horizontal, bool flip_vertical);

// The worker: checks, decode, turn, cut and the write flow.
base::Result<CropImageResult> crop_image_file(const CropImageJob& job);

}  // namespace native_runtime::image
