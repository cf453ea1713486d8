#pragma once
// Batch compression: up to 100 PNG, JPEG and WebP files, each copied into the
// output folder in its own format only when the copy is strictly smaller
// than its source. PNG is optimised losslessly from its stored bytes, JPEG
// encoded again at the quality the level selects, WebP encoded again
// losslessly. Progress goes out as "convert-progress"; the program-wide
// cancel request is polled between and inside files.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/conversion/convert_progress.h"
#include "native_runtime/image/batch_host.h"

namespace native_runtime::image {

inline constexpr std::string_view kUnsupportedQuality = "Unsupported image compression quality";
inline constexpr std::string_view kEmptyEncoderOutput = "Image encoder produced an empty output";
inline constexpr std::uint64_t kPngOptimiseTimeLimitMs = 20'000;

// "low" 35, "medium" 65, "high" 90; none for any other text.
std::optional<int> jpeg_quality_for_level(std::string_view quality);

// The batch checks (no event before them), then every file in order. A stop
// request ends the loop; the file under way is then abandoned (no message,
// no further event, in neither count) and the files before it are reported.
base::Result<core::conversion::ImageBatchResult> compress_images(const ImageBatchHost& host,
                                                                 const std::vector<std::string>& input_paths,
                                                                 std::string_view output_dir,
                                                                 std::string_view quality);

}  // namespace native_runtime::image
