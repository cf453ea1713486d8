/*
 * Turns checked page sizes into finished canvases. Planning splits the selected pages into groups
 * that pass a mode's limits, a layout fixes the canvas size of one group, and composing decodes
 * the pages one at a time and paints them. Planning tests its groups with the same layout
 * functions a caller uses, so a planned group passes again under the same mode and budget. A
 * layout holds sizes but no positions; those are worked out from it when the canvas is painted, so
 * layout and painting must be given the same mode.
 */
#include "native_runtime/image/pdf_pages/pdf_image_layout.h"

#include <algorithm>
#include <limits>

#include "native_runtime/image/canvas_composite.h"
#include "native_runtime/image/image_input.h"

namespace native_runtime::image {

namespace {

constexpr std::string_view kInvalidSelection = "pdf-to-image:invalid-selection";
constexpr std::string_view kInvalidGridCount = "pdf-to-image:invalid-grid-count";
constexpr std::string_view kTooLarge = "pdf-to-image:output-too-large";
constexpr std::string_view kTooLargeForMemory = "pdf-to-image:output-too-large-for-memory";
constexpr std::string_view kInvalidPage = "pdf-to-image:invalid-page";
constexpr std::string_view kCancelled = "pdf-to-image:cancelled";
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::unexpected<std::string> refuse(std::string_view code) { return base::fail(std::string(code)); }

// A null flag counts as not cancelled, so a run without one goes on to its end.
bool cancelled(const ExportCancel& cancel) { return cancel && cancel->load(); }

std::vector<image_codec::ImageHeader> sizes_of(const ExportGroup& pages) {
  std::vector<image_codec::ImageHeader> sizes;
  sizes.reserve(pages.size());
  for (const auto& page : pages) sizes.push_back({page.width, page.height});
  return sizes;
}

// A grid is 2 × 2 or 3 × 3. 0 marks any other page count, and callers must test for it before
// grid_tracks, which divides by the column count.
unsigned grid_columns(std::size_t pages) { return pages == 4 ? 2 : pages == 9 ? 3 : 0; }

struct GridTracks {
  std::vector<std::uint64_t> column_widths;
  std::vector<std::uint64_t> row_heights;
};

// Pages fill the grid row by row, and a track is as large as the largest page in it. With 3
// columns, index 5 falls in column 5 % 3 = 2 and row 5 / 3 = 1.
GridTracks grid_tracks(const std::vector<image_codec::ImageHeader>& sizes, unsigned columns) {
  const std::size_t rows = (sizes.size() + columns - 1) / columns;
  GridTracks tracks{std::vector<std::uint64_t>(columns, 0), std::vector<std::uint64_t>(rows, 0)};
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    auto& column = tracks.column_widths[k % columns];
    auto& row = tracks.row_heights[k / columns];
    column = std::max<std::uint64_t>(column, sizes[k].width);
    row = std::max<std::uint64_t>(row, sizes[k].height);
  }
  return tracks;
}

// Stops at the 32-bit maximum instead of wrapping, so an offset that grows too large cannot come
// back round to the start of the canvas.
std::uint32_t saturating_add32(std::uint32_t a, std::uint64_t b) {
  const std::uint64_t sum = std::uint64_t{a} + b;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

base::Result<PageLayout> layout_vertical(const ExportGroup& pages, std::uint64_t pixel_budget) {
  if (pages.empty()) return refuse(kInvalidSelection);
  std::uint64_t width = 0, height = 0, largest_page = 0;
  for (const auto& page : pages) {
    width = std::max<std::uint64_t>(width, page.width);
    // Tested before the addition: a wrapped sum would look small and pass the side limit below.
    if (height > kU64Max - page.height) return refuse(kTooLarge);
    height += page.height;
    // Feeds the memory estimate below, 6 bytes per canvas pixel plus 4 per pixel of the largest
    // page. Two pages of 4000 × 5000 make a 4000 × 10,000 canvas: 240,000,000 + 80,000,000 =
    // 320,000,000 bytes, within 402,653,184.
    largest_page = std::max(largest_page, std::uint64_t{page.width} * page.height);
  }
  if (width > kMaxExportSide || height > kMaxExportSide) return refuse(kTooLarge);
  const std::uint64_t pixels = width * height;
  if (pixels > pixel_budget) return refuse(kTooLargeForMemory);
  // Sides below 32,768 keep these products far from overflowing.
  if (6 * pixels + 4 * largest_page > kMaxVerticalEstimateBytes) return refuse(kTooLargeForMemory);
  return PageLayout{sizes_of(pages), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// The vertical layout turned on its side: widths add up and the tallest page sets the height. In
// place of the byte estimate, a fixed pixel cap applies beside the caller's budget. Five pages of
// 4000 × 4000 give 20,000 × 4000 = 80,000,000 pixels, which is over 67,108,864 and refused
// whatever the budget.
base::Result<PageLayout> layout_horizontal(const ExportGroup& pages, std::uint64_t pixel_budget) {
  if (pages.empty()) return refuse(kInvalidSelection);
  std::uint64_t width = 0, height = 0;
  for (const auto& page : pages) {
    if (width > kU64Max - page.width) return refuse(kTooLarge);
    width += page.width;
    height = std::max<std::uint64_t>(height, page.height);
  }
  if (width > kMaxExportSide || height > kMaxExportSide) return refuse(kTooLarge);
  const std::uint64_t pixels = width * height;
  if (pixels > pixel_budget || pixels > kMaxHorizontalPixels) return refuse(kTooLargeForMemory);
  return PageLayout{sizes_of(pages), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

base::Result<PageLayout> layout_grid(const ExportGroup& pages, std::uint64_t pixel_budget) {
  const unsigned columns = grid_columns(pages.size());
  if (columns == 0) return refuse(kInvalidGridCount);
  const auto sizes = sizes_of(pages);
  const GridTracks tracks = grid_tracks(sizes, columns);
  // Gaps lie between tracks, not around the edge. Column widths of 600 and 800 give 24 + 600 + 800
  // = 1424.
  std::uint64_t width = kExportGridGap * (tracks.column_widths.size() - 1);
  for (const auto w : tracks.column_widths) width += w;
  std::uint64_t height = kExportGridGap * (tracks.row_heights.size() - 1);
  for (const auto h : tracks.row_heights) height += h;
  // Sides of at most 16,384 × 3 plus gaps: no product here overflows.
  if (width > kMaxExportSide || height > kMaxExportSide || width * height > pixel_budget) {
    // A side over the limit is reported with the memory code here, while the two strip layouts
    // give it the output-too-large code.
    return refuse(kTooLargeForMemory);
  }
  return PageLayout{sizes, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

base::Result<PageLayout> layout_for_mode(ExportMode mode, const ExportGroup& pages, std::uint64_t pixel_budget) {
  switch (mode) {
    case ExportMode::Pages:
    case ExportMode::Long:
      return layout_vertical(pages, pixel_budget);
    case ExportMode::Horizontal:
      return layout_horizontal(pages, pixel_budget);
    case ExportMode::Grid:
      return layout_grid(pages, pixel_budget);
  }
  return refuse(kInvalidSelection);
}

// Groups keep the order of the pages, and one page that cannot fit even alone refuses the whole
// plan instead of being left out. For the long modes group_size must be at least 1, since 0 would
// close a group before it holds a page.
base::Result<std::vector<ExportGroup>> plan_export_groups(const std::vector<ExportPage>& pages, ExportMode mode,
                                                          std::uint8_t group_size, std::uint64_t pixel_budget) {
  std::vector<ExportGroup> groups;
  if (mode == ExportMode::Pages) {
    for (const auto& page : pages) {
      ExportGroup alone{page};
      if (auto fits = layout_vertical(alone, pixel_budget); !fits) return std::unexpected(fits.error());
      groups.push_back(std::move(alone));
    }
    return groups;
  }
  if (mode == ExportMode::Grid) {
    if (grid_columns(pages.size()) == 0) return refuse(kInvalidGridCount);
    if (auto fits = layout_grid(pages, pixel_budget); !fits) return std::unexpected(fits.error());
    groups.push_back(pages);
    return groups;
  }
  ExportGroup current;
  for (const auto& page : pages) {
    // With a group_size of 3, seven pages that fit become groups of 3, 3 and 1. The exchange
    // leaves current empty for the next page.
    if (current.size() >= group_size) groups.push_back(std::exchange(current, {}));
    // Tried on a copy, so that when the page does not fit, current is still the last group that
    // did.
    ExportGroup widened = current;
    widened.push_back(page);
    if (layout_for_mode(mode, widened, pixel_budget)) {
      current = std::move(widened);
      continue;
    }
    // The page starts a group of its own. If current was already empty, the page has just failed
    // alone, and the second try below returns that error.
    if (!current.empty()) groups.push_back(std::exchange(current, {}));
    ExportGroup alone{page};
    if (auto fits = layout_for_mode(mode, alone, pixel_budget); !fits) return std::unexpected(fits.error());
    current = std::move(alone);
  }
  if (!current.empty()) groups.push_back(std::move(current));
  return groups;
}

std::vector<PagePosition> export_page_positions(const PageLayout& layout, ExportMode mode) {
  std::vector<PagePosition> positions;
  positions.reserve(layout.pages.size());
  if (mode == ExportMode::Grid) {
    const unsigned columns = grid_columns(layout.pages.size());
    if (columns == 0) return positions;
    const GridTracks tracks = grid_tracks(layout.pages, columns);
    for (std::size_t k = 0; k < layout.pages.size(); ++k) {
      const std::size_t row = k / columns, column = k % columns;
      // With column widths 600 and 800, the second column starts at 24 + 600 = 624, and a page 700
      // wide is centred there at 624 + 50 = 674.
      std::uint64_t x = kExportGridGap * column, y = kExportGridGap * row;
      for (std::size_t c = 0; c < column; ++c) x += tracks.column_widths[c];
      for (std::size_t r = 0; r < row; ++r) y += tracks.row_heights[r];
      // Cannot go below zero, because the track is at least as wide as each page in it. An odd
      // remainder rounds down, leaving the spare pixel on the right.
      x += (tracks.column_widths[column] - layout.pages[k].width) / 2;
      y += (tracks.row_heights[row] - layout.pages[k].height) / 2;
      positions.push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)});
    }
    return positions;
  }
  std::uint32_t offset = 0;
  for (const auto& page : layout.pages) {
    if (mode == ExportMode::Horizontal) {
      // The test keeps the unsigned subtraction from wrapping when a page is taller than the
      // layout says.
      const std::uint32_t y = page.height > layout.height ? 0 : (layout.height - page.height) / 2;
      positions.push_back({offset, y});
      offset = saturating_add32(offset, page.width);
    } else {
      const std::uint32_t x = page.width > layout.width ? 0 : (layout.width - page.width) / 2;
      positions.push_back({x, offset});
      offset = saturating_add32(offset, page.height);
    }
  }
  return positions;
}

base::Result<image_codec::DecodedImage> compose_export_group(os::Env& env, const ExportGroup& pages,
                                                             const PageLayout& layout,
                                                             payload::RgbaColor background, bool jpeg,
                                                             const ExportCancel& cancel, ExportMode mode) {
  if (jpeg) background.alpha = 255;
  auto canvas = image_codec::make_image(layout.width, layout.height, image_codec::ColorType::Rgba, 8);
  for (std::size_t i = 0; i < canvas.pixels.size(); i += 4) {
    canvas.pixels[i] = background.red;
    canvas.pixels[i + 1] = background.green;
    canvas.pixels[i + 2] = background.blue;
    canvas.pixels[i + 3] = background.alpha;
  }
  const auto positions = export_page_positions(layout, mode);
  // The shortest list sets the count, so no index runs past an end. If no positions come back, the
  // plain background is returned.
  const std::size_t count = std::min({pages.size(), layout.pages.size(), positions.size()});
  for (std::size_t i = 0; i < count; ++i) {
    // Looked at before each page is opened; a cancel that arrives during the last page is not
    // noticed here.
    if (cancelled(cancel)) return refuse(kCancelled);
    auto page = open_image_file(env, pages[i].path);
    if (!page) return refuse(kInvalidPage);
    // The file changed since it was checked.
    if (page->width != layout.pages[i].width || page->height != layout.pages[i].height) return refuse(kInvalidPage);
    composite_over(canvas, image_codec::to_rgba8(std::move(*page)), positions[i].x, positions[i].y);
  }
  return canvas;
}

}  // namespace native_runtime::image
