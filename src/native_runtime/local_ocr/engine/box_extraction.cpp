/*
 * Finds text regions in a row-major grid of probabilities and returns them as scored, enlarged
 * rectangles in tile pixels. Each outer border of the thresholded mask gives one rectangle, but
 * its score comes from the original probabilities. Tiny or weakly scored rectangles are skipped,
 * while a malformed grid, too much work or a non-finite value under a scored rectangle fails the
 * whole call. Finding nothing is a success with an empty list.
 */
#include "native_runtime/local_ocr/engine/box_extraction.h"

#include <algorithm>
#include <cmath>

#include "native_runtime/local_ocr/engine/contours.h"
#include "native_runtime/local_ocr/engine/errors.h"
#include "native_runtime/local_ocr/engine/min_area_rect.h"

namespace native_runtime::local_ocr::engine {

namespace {

float distance(const OcrPoint& a, const OcrPoint& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Inside when the point is on the same side of all four directed edges, with
// a little slack for points on an edge.
bool inside(const std::array<OcrPoint, 4>& box, float x, float y) {
  // The sign of the cross product depends on the winding, so both signs are tracked and the
  // corners may run either way round. It also grows with edge length: on an edge 10 long, the
  // slack of 0.01 is 0.001 pixels.
  bool all_below = true;
  bool all_above = true;
  for (int i = 0; i < 4; ++i) {
    const OcrPoint& a = box[i];
    const OcrPoint& b = box[(i + 1) % 4];
    const float c = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    all_below = all_below && c <= 0.01f;
    all_above = all_above && c >= -0.01f;
  }
  return all_below || all_above;
}

}  // namespace

base::Result<std::vector<OcrBox>> extract_text_boxes(std::span<const float> map, std::uint32_t map_width,
                                                     std::uint32_t map_height, std::uint32_t tile_width,
                                                     std::uint32_t tile_height) {
  if (map_width < 1 || map_width > kMaxMapSide || map_height < 1 || map_height > kMaxMapSide ||
      map.size() != std::size_t{map_width} * map_height) {
    return base::fail(std::string(kModelShape));
  }

  std::vector<std::uint8_t> mask(map.size());
  // Non-finite values count as background here, so they cannot form a region themselves.
  for (std::size_t i = 0; i < map.size(); ++i) mask[i] = (std::isfinite(map[i]) && map[i] > kBinaryThreshold) ? 255 : 0;

  auto traced = trace_outer_borders(mask, map_width, map_height, kMinContourPoints, kMaxContours);
  if (!traced) return base::fail(std::string(kTooComplex));
  std::vector<Contour>& contours = *traced;
  // Longest borders go first, so the caps below cut off the shortest; the stable sort keeps equal
  // lengths in raster order.
  std::stable_sort(contours.begin(), contours.end(),
                   [](const Contour& a, const Contour& b) { return a.size() > b.size(); });

  // The product is 64-bit and shared by all contours: the largest map allows 12 * 2048 * 2048 =
  // 50331648 visits.
  const std::uint64_t budget = kVisitsPerMapPixel * map_width * map_height;
  std::uint64_t visits = 0;
  std::vector<OcrBox> boxes;
  const std::size_t visited = std::min(contours.size(), kMaxVisitedContours);
  for (std::size_t c = 0; c < visited && boxes.size() < kMaxBoxes; ++c) {
    const auto box = order_corners(min_area_rect(contours[c]));
    const float top = distance(box[0], box[1]);
    const float right = distance(box[1], box[2]);
    // Besides dropping slivers, this keeps the later divisions by `top` and `right` away from
    // zero.
    if (std::min(top, right) < kMinBoxSide) continue;

    const OcrBounds around = bounds_of(box);
    const auto x0 = static_cast<std::int64_t>(std::max(0.0f, around.min_x));
    const auto x1 = std::min<std::int64_t>(map_width - 1, static_cast<std::int64_t>(std::ceil(around.max_x)));
    const auto y0 = static_cast<std::int64_t>(std::max(0.0f, around.min_y));
    const auto y1 = std::min<std::int64_t>(map_height - 1, static_cast<std::int64_t>(std::ceil(around.max_y)));
    double sum = 0;
    std::uint64_t count = 0;
    for (std::int64_t y = y0; y <= y1; ++y) {
      for (std::int64_t x = x0; x <= x1; ++x) {
        // Pixels outside a tilted box cost a visit too, since its whole bounding rectangle is
        // scanned.
        if (++visits > budget) return base::fail(std::string(kTooComplex));
        if (!inside(box, static_cast<float>(x), static_cast<float>(y))) continue;
        const float p = map[static_cast<std::size_t>(y) * map_width + static_cast<std::size_t>(x)];
        if (!std::isfinite(p)) return base::fail(std::string(kModelOutput));
        sum += std::clamp(p, 0.0f, 1.0f);
        ++count;
      }
    }
    if (count == 0) continue;
    const auto score = static_cast<float>(sum / static_cast<double>(count));
    if (score < kMinBoxScore) continue;

    // Widen by the offset of the region's area over its perimeter, at least
    // one pixel.
    const float d = std::max(top * right * kUnclipRatio / (2 * (top + right)), 1.0f);
    const OcrPoint u{(box[1].x - box[0].x) / top, (box[1].y - box[0].y) / top};
    const OcrPoint v{(box[3].x - box[0].x) / right, (box[3].y - box[0].y) / right};
    // With sides 40 and 10, d is 600 / 100 = 6 and the box grows to 52 by 22; a 2 by 2 box would
    // give 0.75, raised to 1.
    const std::array<OcrPoint, 4> expanded = {
        OcrPoint{box[0].x - d * u.x - d * v.x, box[0].y - d * u.y - d * v.y},
        OcrPoint{box[1].x + d * u.x - d * v.x, box[1].y + d * u.y - d * v.y},
        OcrPoint{box[2].x + d * u.x + d * v.x, box[2].y + d * u.y + d * v.y},
        OcrPoint{box[3].x - d * u.x + d * v.x, box[3].y - d * u.y + d * v.y},
    };
    OcrBox out;
    out.score = score;
    for (int i = 0; i < 4; ++i) {
      // A corner at 100 on a 640-wide map lands at 200 in a 1280-wide tile. Widening can push
      // corners past the edge, hence the clamp.
      out.points[i].x = std::clamp(expanded[i].x * tile_width / map_width, 0.0f, float(tile_width) - 1);
      out.points[i].y = std::clamp(expanded[i].y * tile_height / map_height, 0.0f, float(tile_height) - 1);
    }
    boxes.push_back(out);
  }
  return boxes;
}

}  // namespace native_runtime::local_ocr::engine
