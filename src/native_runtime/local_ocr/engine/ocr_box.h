#pragma once
// A detected text region.
#include <algorithm>
#include <array>

namespace native_runtime::local_ocr::engine {

struct OcrPoint {
  float x = 0;
  float y = 0;
  bool operator==(const OcrPoint&) const = default;
};

struct OcrBox {
  // Top-left, top-right, bottom-right, bottom-left (clockwise on screen), in
  // pixels of the prepared image (of a tile while one is processed).
  std::array<OcrPoint, 4> points;
  // The mean probability inside the unexpanded box, in [0.5, 1].
  float score = 0;
};

// The axis-aligned rectangle around a box's corners.
struct OcrBounds {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  float area() const { return (max_x - min_x) * (max_y - min_y); }
};

inline OcrBounds bounds_of(const std::array<OcrPoint, 4>& points) {
  OcrBounds b{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const OcrPoint& p : points) {
    b.min_x = std::min(b.min_x, p.x);
    b.min_y = std::min(b.min_y, p.y);
    b.max_x = std::max(b.max_x, p.x);
    b.max_y = std::max(b.max_y, p.y);
  }
  return b;
}

}  // namespace native_runtime::local_ocr::engine
