#pragma once
// The PDF-to-image export run: checks the request, re-checks the session's
// page files, groups, lays out and composes the outputs, encodes each into a
// hidden file in the output folder and publishes them all or none.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "image_codec/image.h"
#include "native_runtime/core/conversion/convert_progress.h"
#include "native_runtime/image/pdf_pages/pdf_image_layout.h"
#include "native_runtime/image/pdf_pages/pdf_image_publish.h"
#include "payload/pdf_to_image_request.h"

namespace os {
class Env;
class StagedFile;
}

namespace native_runtime::image {

inline constexpr std::string_view kPdfToImageProgressEvent = "pdf-to-image-progress";
inline constexpr std::string_view kPdfToImageCancelled = "pdf-to-image:cancelled";
inline constexpr std::uint64_t kMaxExportPixelBudget = 60'000'000;

struct PdfToImageExportResult {
  std::string output_dir;
  std::vector<PdfToImageOutput> outputs;
  std::uint64_t output_count = 0;
  std::uint64_t page_count = 0;
  std::string format;       // "PNG", "JPG", "WEBP"
  std::string export_mode;  // "images", "long", "long-horizontal", "grid"
};

// What a run works with; tests give their own budget.
struct PdfToImageExportHost {
  os::Env& env;
  core::conversion::EmitEvent emit;
  std::function<std::uint64_t()> pixel_budget;  // free memory's when empty
};

// The sorted progress payload, broadcast; a failure to emit is ignored.
void emit_pdf_to_image_progress(const core::conversion::EmitEvent& emit, std::string_view job_id,
                                std::string_view phase, std::uint64_t current, std::uint64_t total,
                                std::uint64_t percent);

// "png" fast, "jpg" from RGB with alpha dropped, "webp" lossless, into the
// staged file, made new and synced to disk.
base::Status encode_export_image(os::StagedFile& staged, const image_codec::DecodedImage& canvas,
                                 std::string_view format, std::uint8_t jpeg_quality);

base::Result<PdfToImageExportResult> run_pdf_to_image_export(const PdfToImageExportHost& host,
                                                             const payload::PdfToImageExportRequest& request,
                                                             const ExportCancel& cancel, std::string_view job_id);

}  // namespace native_runtime::image
