#pragma once
// Image stitching: 2 to 100 pictures joined top to bottom, side by side or in
// a square grid, each scaled to the shared edge, composited over a
// background and written as PNG, JPEG or WebP under a free name; and the
// previews of the chosen inputs the page shows first.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "image_codec/image.h"
#include "native_runtime/core/conversion/convert_progress.h"

namespace os {
class Env;
class StagedFile;
}

namespace native_runtime::image {

inline constexpr std::string_view kImageStitchProgressEvent = "image-stitch-progress";
inline constexpr std::string_view kDefaultStitchJobId = "desktop";
inline constexpr std::string_view kStitchWorkerFailed = "image-stitch:worker-failed:";
inline constexpr std::string_view kStitchCancelled = "image-stitch:cancelled";
inline constexpr std::string_view kStitchEncodeFailed = "image-stitch:encode-failed";
inline constexpr std::string_view kStitchTooLargeForMemory = "image-stitch:output-too-large-for-memory";
inline constexpr std::string_view kStitchThumbnailFailed = "image-stitch:thumbnail-failed";

struct StitchRequest {
  std::vector<std::string> input_paths;
  std::string output_dir;
  std::string mode;
  std::string reference;
  std::string format;
  std::uint8_t jpeg_quality = 0;
  std::string background_rgba;
  std::optional<std::string> output_name;
  std::uint32_t spacing_px = 0;
  std::uint32_t scale_percent = 0;
  std::optional<std::string> job_id;
};

struct StitchResult {
  std::string output_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t count = 0;
  std::string format;  // "PNG", "JPG", "WEBP"
};

struct StitchInputPreview {
  std::string path;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string thumbnail_data_url;
  std::string preview_data_url;
};

// What a run works with. The budget is read from free memory unless a test
// gives its own; the stop request is the program-wide conversion cancel.
struct StitchHost {
  os::Env& env;
  core::conversion::EmitEvent emit;
  std::function<std::uint64_t()> pixel_budget;
};

// The sorted progress payload, broadcast; a failure to emit is ignored.
void emit_image_stitch_progress(const core::conversion::EmitEvent& emit, std::string_view job_id,
                                std::string_view phase, std::uint64_t current, std::uint64_t total,
                                std::uint64_t percent);

// The canvas into the staged file, made new: lossless WebP, fast PNG, or JPEG
// with alpha dropped; synced to disk. "image-stitch:output-path" or
// "image-stitch:encode-failed".
base::Status encode_stitch_output(os::StagedFile& staged, const image_codec::DecodedImage& canvas,
                                  std::string_view format, int jpeg_quality);

// `job_id` tags the progress events ("desktop" when the request has none).
base::Result<StitchResult> run_image_stitch(const StitchHost& host, const StitchRequest& request);

// The checked inputs with their sizes and previews fitting 180 and 960.
base::Result<std::vector<StitchInputPreview>> inspect_stitch_inputs_blocking(os::Env& env,
                                                                             const std::vector<std::string>& paths);

}  // namespace native_runtime::image
