#pragma once
// Where the pictures of a stitch go: every input scaled so the edge they
// share matches the reference length, the canvas size, and each picture's
// position on it. Integer arithmetic only, settled from the header sizes
// before any pixel is decoded.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "image_codec/resize.h"

namespace native_runtime::image {

inline constexpr std::string_view kStitchInvalidSettings = "image-stitch:invalid-settings";
inline constexpr std::string_view kStitchInvalidGridCount = "image-stitch:invalid-grid-count";
inline constexpr std::string_view kStitchOutputTooLarge = "image-stitch:output-too-large";
inline constexpr std::uint32_t kMaxStitchSide = 65535;
inline constexpr std::uint32_t kMaxStitchSpacing = 500;

struct StitchLayout {
  std::vector<image_codec::ImageSize> sizes;  // scaled, in input order
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
};

struct StitchPosition {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

// "grid-2" to "grid-5" give their column count; any other text none.
std::optional<std::uint32_t> parse_grid_columns(std::string_view mode);

// The shared edge (the width when `shared_width`) becomes `target`, the other
// edge in proportion, rounded, at least 1; a side above 65535 is
// "image-stitch:output-too-large".
base::Result<image_codec::ImageSize> scale_stitch_input_size(image_codec::ImageSize size, bool shared_width,
                                                             std::uint32_t target);

base::Result<StitchLayout> plan_stitch_layout(const std::vector<image_codec::ImageSize>& sizes, std::string_view mode,
                                              std::string_view reference, std::uint32_t spacing,
                                              std::uint32_t scale_percent);

// The top-left corner of every picture of a planned layout, in input order.
std::vector<StitchPosition> stitch_positions(const StitchLayout& layout, std::string_view mode, std::uint32_t spacing);

}  // namespace native_runtime::image
