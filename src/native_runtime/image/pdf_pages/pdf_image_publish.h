#pragma once
// The PDF-to-image export's final names and its all-or-nothing publishing:
// every output of a run gets the same free suffix, is linked (or copied where
// links are not possible) under its final name in the open output folder, and
// a collision or a cancel takes back what this attempt published.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/image/outputs/numbered_output.h"
#include "native_runtime/image/outputs/output_folder.h"
#include "os/outputs.h"
#include "native_runtime/image/pdf_pages/pdf_image_layout.h"

namespace native_runtime::image {

inline constexpr unsigned kMaxPublishAttempts = 10000;

struct ExportOutput {
  os::StagedFile temporary;
  std::string stem;
  std::string_view extension;  // ".png", ".jpg", ".webp"
  std::vector<std::uint32_t> page_numbers;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PdfToImageOutput {
  std::string output_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> page_numbers;
};

// base_page_07, base_long_01_pages_01_02, base_horizontal_..., base_grid_pages_...
// with page numbers padded to the digits of the page count (at least 2).
std::string export_output_stem(std::string_view base, ExportMode mode, std::size_t group_index,
                               const std::vector<std::uint32_t>& page_numbers, std::uint32_t page_count);

base::Result<std::vector<PdfToImageOutput>> publish_export_outputs(os::Env& env, std::vector<ExportOutput>& outputs,
                                                                   const OutputFolder& folder,
                                                                   const ExportCancel& cancel);

}  // namespace native_runtime::image
