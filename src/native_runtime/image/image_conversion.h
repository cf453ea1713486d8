#pragma once
// Batch conversion: up to 100 PNG, JPEG, WebP, BMP or single-frame GIF files
// written in one target format (PNG, JPEG, WebP, BMP, GIF, or an SVG document
// embedding the picture as PNG) into the output folder under free names.
// Progress goes out as "convert-progress"; the program-wide cancel request
// is polled before each file, after decoding and after writing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "image_codec/format.h"
#include "native_runtime/core/conversion/convert_progress.h"
#include "native_runtime/image/batch_host.h"

namespace native_runtime::image {

struct ConversionTarget {
  std::optional<image_codec::ImageFormat> format;  // none: the SVG wrapper
  std::string_view extension;                      // with its dot
};

// The target named by the text, trimmed and upper-cased: "PNG", "JPG",
// "JPEG", "WEBP", "BMP", "GIF" or "SVG".
std::optional<ConversionTarget> conversion_target(std::string_view target_format);

// The batch checks (no event before them), then every file in order. A stop
// seen after decoding leaves the file uncounted; one seen after writing
// counts it failed with an "error" event and no message. Either ends the loop.
base::Result<core::conversion::ImageBatchResult> convert_images(const ImageBatchHost& host,
                                                                const std::vector<std::string>& input_paths,
                                                                std::string_view output_dir,
                                                                std::string_view target_format);

}  // namespace native_runtime::image
