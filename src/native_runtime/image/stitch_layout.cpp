/*
 * Works out the geometry of a stitch from picture sizes alone. plan_stitch_layout checks the
 * settings, picks the reference picture, scales every input to the shared edge and adds up the
 * canvas; stitch_positions then places the scaled pictures. Both must be given the same mode and
 * spacing, because the layout records neither. Grids share the width just as vertical stacks do,
 * while "horizontal" shares the height.
 */
#include "native_runtime/image/stitch_layout.h"

#include <algorithm>
#include <limits>
#include <string>

namespace native_runtime::image {

namespace {

namespace codec = image_codec;

constexpr std::size_t kMinInputs = 2;
constexpr std::size_t kMaxInputs = 100;
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Compares with kU32Max - b, which cannot wrap, whereas a + b could.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return a > kU32Max - b ? kU32Max : a + b; }

std::unexpected<std::string> refuse(std::string_view code) { return base::fail(std::string(code)); }

std::uint32_t shared_edge(const codec::ImageSize& size, bool shared_width) {
  return shared_width ? size.width : size.height;
}

std::uint32_t tallest(const std::vector<codec::ImageSize>& sizes) {
  std::uint32_t h = 0;
  for (const auto& size : sizes) h = std::max(h, size.height);
  return h;
}

}  // namespace

std::optional<std::uint32_t> parse_grid_columns(std::string_view mode) {
  if (mode == "grid-2") return 2;
  if (mode == "grid-3") return 3;
  if (mode == "grid-4") return 4;
  if (mode == "grid-5") return 5;
  return std::nullopt;
}

// The edge divided by must not be 0, which plan_stitch_layout checks beforehand. Half the divisor
// is added to round to nearest: 300 x 200 brought to width 100 gives (20000 + 150) / 300 = 67.
base::Result<codec::ImageSize> scale_stitch_input_size(codec::ImageSize size, bool shared_width, std::uint32_t target) {
  const std::uint64_t t = target;
  codec::ImageSize scaled{};
  if (shared_width) {
    const std::uint64_t h = (std::uint64_t(size.height) * t + size.width / 2) / size.width;
    // Tested while still 64 bits wide, as the casts below would cut off a larger value.
    if (h > kMaxStitchSide || t > kMaxStitchSide) return refuse(kStitchOutputTooLarge);
    // A very flat picture can round to 0: 1000 x 1 at width 100 gives 600 / 1000 = 0, raised to 1.
    scaled = {target, std::max<std::uint32_t>(static_cast<std::uint32_t>(h), 1)};
  } else {
    const std::uint64_t w = (std::uint64_t(size.width) * t + size.height / 2) / size.height;
    if (w > kMaxStitchSide || t > kMaxStitchSide) return refuse(kStitchOutputTooLarge);
    scaled = {std::max<std::uint32_t>(static_cast<std::uint32_t>(w), 1), target};
  }
  return scaled;
}

base::Result<StitchLayout> plan_stitch_layout(const std::vector<codec::ImageSize>& sizes, std::string_view mode,
                                              std::string_view reference, std::uint32_t spacing,
                                              std::uint32_t scale_percent) {
  const std::size_t n = sizes.size();
  if (n < kMinInputs || n > kMaxInputs || spacing > kMaxStitchSpacing || scale_percent < 10 || scale_percent > 100) {
    return refuse(kStitchInvalidSettings);
  }
  for (const auto& size : sizes) {
    if (size.width == 0 || size.height == 0) return refuse(kStitchInvalidSettings);
  }
  const auto columns = parse_grid_columns(mode);
  if (!columns && mode != "vertical" && mode != "horizontal") return refuse(kStitchInvalidSettings);
  const bool shared_width = mode != "horizontal";
  // A grid has to be full and square, so "grid-3" takes exactly nine pictures.
  if (columns && std::size_t(*columns) * *columns != n) return refuse(kStitchInvalidGridCount);

  std::size_t ref = 0;
  if (reference == "largest") {
    for (std::size_t i = 1; i < n; ++i) {
      // Among equals this keeps the last and "smallest" the first; the target is the same either
      // way, since just the edge length is used.
      if (shared_edge(sizes[i], shared_width) >= shared_edge(sizes[ref], shared_width)) ref = i;
    }
  } else if (reference == "smallest") {
    for (std::size_t i = 1; i < n; ++i) {
      if (shared_edge(sizes[i], shared_width) < shared_edge(sizes[ref], shared_width)) ref = i;
    }
  } else if (reference != "first") {
    return refuse(kStitchInvalidSettings);
  }
  // Adding 50 rounds to nearest: 25 percent of 333 is 8375 / 100 = 83. At 10 percent an edge of 4
  // gives 0, which the next line raises to 1. The result never exceeds the reference edge, so it
  // fits 32 bits.
  const std::uint64_t target64 = (std::uint64_t(scale_percent) * shared_edge(sizes[ref], shared_width) + 50) / 100;
  const std::uint32_t target = std::max<std::uint32_t>(static_cast<std::uint32_t>(target64), 1);

  StitchLayout layout;
  layout.sizes.reserve(n);
  for (const auto& size : sizes) {
    auto scaled = scale_stitch_input_size(size, shared_width, target);
    if (!scaled) return std::unexpected(scaled.error());
    layout.sizes.push_back(*scaled);
  }

  // Sides of at most 65535 and at most 100 inputs keep every sum far below
  // 64 bits.
  const std::uint64_t gaps = std::uint64_t(spacing) * (n - 1);
  std::uint64_t width = 0, height = 0;
  if (columns) {
    const std::uint64_t c = *columns;
    // Every column is `target` wide and every row as high as the tallest picture of the whole
    // grid. Two columns of 200 with spacing 10 make 410.
    width = c * target + std::uint64_t(spacing) * (c - 1);
    height = c * tallest(layout.sizes) + std::uint64_t(spacing) * (c - 1);
  } else if (shared_width) {
    width = target;
    for (const auto& size : layout.sizes) height += size.height;
    height += gaps;
  } else {
    height = target;
    for (const auto& size : layout.sizes) width += size.width;
    width += gaps;
  }
  // Has to precede the casts, which are lossless only for sides within this limit.
  if (width > kMaxStitchSide || height > kMaxStitchSide) return refuse(kStitchOutputTooLarge);
  layout.canvas_width = static_cast<std::uint32_t>(width);
  layout.canvas_height = static_cast<std::uint32_t>(height);
  return layout;
}

std::vector<StitchPosition> stitch_positions(const StitchLayout& layout, std::string_view mode, std::uint32_t spacing) {
  std::vector<StitchPosition> positions;
  positions.reserve(layout.sizes.size());
  if (const auto columns = parse_grid_columns(mode)) {
    // All pictures of a planned grid have the same width, so the first one stands for the column.
    const std::uint32_t cell = layout.sizes.empty() ? 0 : layout.sizes.front().width;
    const std::uint32_t row_height = tallest(layout.sizes);
    for (std::size_t k = 0; k < layout.sizes.size(); ++k) {
      // Fills row by row: in "grid-3" the picture with index 5 goes to column 2, row 1. A picture
      // lower than its row is centred in it, rounding down: 61 in 100 starts 19 below the top.
      const std::uint32_t column = static_cast<std::uint32_t>(k % *columns);
      const std::uint32_t row = static_cast<std::uint32_t>(k / *columns);
      positions.push_back(
          {column * (cell + spacing), row * (row_height + spacing) + (row_height - layout.sizes[k].height) / 2});
    }
    return positions;
  }
  // The mode is not checked here; anything that is neither a grid nor "vertical" is placed from
  // left to right.
  const bool vertical = mode == "vertical";
  std::uint32_t offset = 0;
  for (const auto& size : layout.sizes) {
    positions.push_back(vertical ? StitchPosition{0, offset} : StitchPosition{offset, 0});
    // Heights 100 and 50 with spacing 10 start at 0 and 110. The saturation matters for a layout
    // that did not come from plan_stitch_layout, where a sum could wrap and send a picture back to
    // the start.
    offset = saturating_add(saturating_add(offset, vertical ? size.height : size.width), spacing);
  }
  return positions;
}

}  // namespace native_runtime::image
