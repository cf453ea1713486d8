#pragma once
// The PDF-to-image export's outputs in memory: which pages go into which
// output, how large each output is and where every page sits, and the
// painting of one output onto its background.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/result.h"
#include "image_codec/header.h"
#include "image_codec/image.h"
#include "payload/pdf_to_image_request.h"

namespace os {
class Env;
}

namespace native_runtime::image {

using ExportMode = payload::PdfToImageMode;
using ExportCancel = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::uint32_t kMaxExportSide = 32767;
inline constexpr std::uint32_t kExportGridGap = 24;
inline constexpr std::uint64_t kMaxVerticalEstimateBytes = 402'653'184;
inline constexpr std::uint64_t kMaxHorizontalPixels = 67'108'864;

// A selected page already checked by the export.
struct ExportPage {
  std::filesystem::path path;
  std::uint32_t number = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

using ExportGroup = std::vector<ExportPage>;

struct PageLayout {
  std::vector<image_codec::ImageHeader> pages;  // in group order
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PagePosition {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

base::Result<PageLayout> layout_vertical(const ExportGroup& pages, std::uint64_t pixel_budget);
base::Result<PageLayout> layout_horizontal(const ExportGroup& pages, std::uint64_t pixel_budget);
base::Result<PageLayout> layout_grid(const ExportGroup& pages, std::uint64_t pixel_budget);
// The layout `mode` uses.
base::Result<PageLayout> layout_for_mode(ExportMode mode, const ExportGroup& pages, std::uint64_t pixel_budget);

// One group per page, one grid, or greedy long groups of at most
// `group_size` pages that fit their layout.
base::Result<std::vector<ExportGroup>> plan_export_groups(const std::vector<ExportPage>& pages, ExportMode mode,
                                                          std::uint8_t group_size, std::uint64_t pixel_budget);

// Where each page of the layout sits: centred across the stacking direction,
// and centred in its cell for the grid.
std::vector<PagePosition> export_page_positions(const PageLayout& layout, ExportMode mode);

// The RGBA canvas with every page drawn over the background (made opaque
// for JPEG). A page that no longer decodes to its checked size is
// "pdf-to-image:invalid-page".
base::Result<image_codec::DecodedImage> compose_export_group(os::Env& env, const ExportGroup& pages,
                                                             const PageLayout& layout,
                                                             payload::RgbaColor background, bool jpeg,
                                                             const ExportCancel& cancel, ExportMode mode);

}  // namespace native_runtime::image
