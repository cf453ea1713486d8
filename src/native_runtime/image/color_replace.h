#pragma once
// Colour replacement: every pixel within a CIELAB distance of the source
// colour is pulled towards the target colour, over the whole picture or only
// in the region 8-connected to a seed pixel, with a soft edge and optionally
// keeping each pixel's brightness offset. The result is a new file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/image/tool_operations.h"

namespace os {
class Env;
}

namespace native_runtime::image {

inline constexpr std::string_view kColorReplaceWorkerFailed = "color-replace:worker-failed";

struct ColorReplaceJob {
  os::Env& env;
  ToolOperationContext progress;  // nothing is emitted without an id
  CancelFlag cancel;              // null when no id was registered
  std::string input_path;
  std::string output_dir;
  std::string output_name;
  std::vector<std::uint8_t> source_rgb;
  std::vector<std::uint8_t> target_rgb;
  float threshold = 0;
  std::uint32_t seed_x = 0;
  std::uint32_t seed_y = 0;
  bool smart = false;
  float softness = 0;
  bool preserve_luminance = false;
  std::string format;
  std::uint8_t jpeg_quality = 0;
};

struct ColorReplaceResult {
  std::string output_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t bytes = 0;
  std::string format;
  std::uint64_t changed_pixels = 0;
};

// Entry v: the linear value of the 8-bit sRGB channel value v.
using LinearTable = std::array<float, 256>;
LinearTable srgb_linear_table();

// D65, single precision: (L, a, b).
std::array<float, 3> srgb_to_lab(std::uint8_t r, std::uint8_t g, std::uint8_t b, const LinearTable& table);

// 1 inside the inner part of the threshold, smoothstep across the soft band
// (at least 0.25 wide), none beyond the threshold.
std::optional<float> color_match_weight(float distance, float threshold, float softness);

// The worker, synchronous.
base::Result<ColorReplaceResult> replace_image_color(const ColorReplaceJob& job);

}  // namespace native_runtime::image
