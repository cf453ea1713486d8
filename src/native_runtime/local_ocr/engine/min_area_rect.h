#pragma once
// The smallest-area rectangle around a set of points (rotating calipers over
// the convex hull) and the ordering of a box's corners.
#include <array>
#include <span>

#include "native_runtime/local_ocr/engine/contours.h"
#include "native_runtime/local_ocr/engine/ocr_box.h"

namespace native_runtime::local_ocr::engine {

// Of a contour: the four corners rounded to whole pixels, half away from zero
// (the rectangle's sides need not lie on the pixel grid). Points all on one
// line give a rectangle of no width; one point gives four equal corners.
std::array<OcrPoint, 4> min_area_rect(std::span<const GridPoint> points);

// The same for points of any position, the corners not rounded.
std::array<OcrPoint, 4> min_area_rect(std::span<const OcrPoint> points);

// Top-left, top-right, bottom-right, bottom-left: the corners sorted by their
// angle around the centre (stable), then turned to start at the smallest
// x + y (the first such on a tie).
std::array<OcrPoint, 4> order_corners(std::array<OcrPoint, 4> corners);

}  // namespace native_runtime::local_ocr::engine
