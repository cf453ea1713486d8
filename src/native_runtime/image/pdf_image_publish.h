#pragma once
// The PDF-to-image export's final names and its all-or-nothing publishing:
// every output of a run gets the same free suffix, is linked (or copied where
// links are not possible) under its final name, and a collision or a cancel
// takes back what this attempt published.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/image/numbered_output.h"
#include "native_runtime/image/pdf_image_layout.h"

namespace native_runtime::image {

inline constexpr unsigned kMaxPublishAttempts = 10000;
inline constexpr std::size_t kPublishCopyChunk = 256 * 1024;

struct ExportOutput {
  TempOutputGuard temporary;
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

// Makes the hard link; an errno on failure (0 on success). Tests replace it
// to stand for a folder without links.
using LinkFile = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
int link_file(const std::filesystem::path& from, const std::filesystem::path& to);

// base_page_07, base_long_01_pages_01_02, base_horizontal_..., base_grid_pages_...
// with page numbers padded to the digits of the page count (at least 2).
std::string export_output_stem(std::string_view base, ExportMode mode, std::size_t group_index,
                               const std::vector<std::uint32_t>& page_numbers, std::uint32_t page_count);

base::Result<std::vector<PdfToImageOutput>> publish_export_outputs(std::vector<ExportOutput>& outputs,
                                                                   const std::filesystem::path& folder,
                                                                   const ExportCancel& cancel,
                                                                   const LinkFile& link = link_file);

}  // namespace native_runtime::image
