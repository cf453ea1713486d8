/*
 * Reduces the points to their convex hull, then measures the enclosing rectangle along each hull
 * side and keeps the smallest. The two public overloads share this path in doubles through one
 * template and differ in whether the corners are rounded at the end. The corners come out in the
 * order of the winning hull side, not by screen position, so a caller that needs top-left first
 * passes them through order_corners. No state is kept between calls.
 */
#include "native_runtime/local_ocr/engine/min_area_rect.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <vector>

namespace native_runtime::local_ocr::engine {

namespace {

struct Vec {
  double x = 0;
  double y = 0;
};

// Twice the signed area of o, a, b: positive when the path turns left with y up, zero when the
// three are on one line. For (0,0), (1,0), (0,1) it is 1.
double cross(const Vec& o, const Vec& a, const Vec& b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Andrew's monotone chain: counter-clockwise in x-right/y-up terms, without
// collinear points.
std::vector<Vec> convex_hull(std::vector<Vec> points) {
  std::sort(points.begin(), points.end(), [](const Vec& a, const Vec& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  // Duplicates are neighbours only after the sort. They must go before the size test, which would
  // otherwise count one repeated point as three.
  points.erase(std::unique(points.begin(), points.end(), [](const Vec& a, const Vec& b) { return a.x == b.x && a.y == b.y; }),
               points.end());
  if (points.size() < 3) return points;
  std::vector<Vec> hull(points.size() * 2);
  std::size_t k = 0;
  for (const Vec& p : points) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
    hull[k++] = p;
  }
  // The last sorted point already ends the lower chain, so the walk back starts one before it.
  // `lower` keeps the upper chain from popping points of the lower one.
  for (std::size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
    const Vec& p = points[i];
    while (k >= lower && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
    hull[k++] = p;
  }
  // The walk back ends by pushing the first point again; that copy is dropped. Distinct points on
  // one line thus leave just their two ends.
  hull.resize(k - 1);
  return hull;
}

std::array<Vec, 4> rectangle_of(std::vector<Vec> points) {
  const std::vector<Vec> hull = convex_hull(std::move(points));
  if (hull.empty()) return {};
  if (hull.size() == 1) return {hull[0], hull[0], hull[0], hull[0]};
  if (hull.size() == 2) return {hull[0], hull[1], hull[1], hull[0]};

  // Some side of the smallest rectangle lies on a side of the hull: try each.
  double best_area = std::numeric_limits<double>::infinity();
  std::array<Vec, 4> best{};
  const std::size_t n = hull.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Vec& a = hull[i];
    const Vec& b = hull[(i + 1) % n];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    if (length == 0) continue;
    const Vec u{(b.x - a.x) / length, (b.y - a.y) / length};
    // v is u turned a quarter; as the hull runs counter-clockwise, it points to the hull's side of
    // the edge. The extents may start at 0 because a itself projects there.
    const Vec v{-u.y, u.x};
    double u_min = 0, u_max = 0, v_min = 0, v_max = 0;
    for (const Vec& p : hull) {
      const double du = (p.x - a.x) * u.x + (p.y - a.y) * u.y;
      const double dv = (p.x - a.x) * v.x + (p.y - a.y) * v.y;
      u_min = std::min(u_min, du);
      u_max = std::max(u_max, du);
      v_min = std::min(v_min, dv);
      v_max = std::max(v_max, dv);
    }
    const double area = (u_max - u_min) * (v_max - v_min);
    // Strictly smaller, so of equal areas the first hull side tried wins.
    if (area < best_area) {
      best_area = area;
      auto corner = [&](double du, double dv) { return Vec{a.x + u.x * du + v.x * dv, a.y + u.y * du + v.y * dv}; };
      best = {corner(u_min, v_min), corner(u_max, v_min), corner(u_max, v_max), corner(u_min, v_max)};
    }
  }
  return best;
}

template <class Point>
std::array<Vec, 4> rectangle_around(std::span<const Point> points) {
  std::vector<Vec> vecs;
  vecs.reserve(points.size());
  for (const Point& p : points) vecs.push_back({double(p.x), double(p.y)});
  return rectangle_of(std::move(vecs));
}

}  // namespace

std::array<OcrPoint, 4> min_area_rect(std::span<const GridPoint> points) {
  const auto corners = rectangle_around(points);
  std::array<OcrPoint, 4> out;
  // std::round rounds halves away from zero.
  for (int i = 0; i < 4; ++i) out[i] = {float(std::round(corners[i].x)), float(std::round(corners[i].y))};
  return out;
}

std::array<OcrPoint, 4> min_area_rect(std::span<const OcrPoint> points) {
  const auto corners = rectangle_around(points);
  std::array<OcrPoint, 4> out;
  for (int i = 0; i < 4; ++i) out[i] = {float(corners[i].x), float(corners[i].y)};
  return out;
}

std::array<OcrPoint, 4> order_corners(std::array<OcrPoint, 4> corners) {
  float cx = 0, cy = 0;
  for (const OcrPoint& p : corners) {
    cx += p.x;
    cy += p.y;
  }
  cx /= 4;
  cy /= 4;
  std::array<float, 4> angle;
  std::array<int, 4> order = {0, 1, 2, 3};
  // With y growing downwards, rising angles run clockwise on screen: about -135° for the top-left
  // of a square, then -45°, 45° and 135°.
  for (int i = 0; i < 4; ++i) angle[i] = std::atan2(corners[i].y - cy, corners[i].x - cx);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    // The total order of floats (no NaN arises from finite corners).
    return std::strong_order(angle[a], angle[b]) < 0;
  });
  // For the diamond (5,0), (10,5), (5,10), (0,5) the angle order is top, right, bottom, left; top
  // and left tie at a sum of 5, so the top comes first.
  int start = 0;
  for (int i = 1; i < 4; ++i) {
    const OcrPoint& p = corners[order[i]];
    const OcrPoint& s = corners[order[start]];
    if (p.x + p.y < s.x + s.y) start = i;
  }
  std::array<OcrPoint, 4> out;
  for (int i = 0; i < 4; ++i) out[i] = corners[order[(start + i) % 4]];
  return out;
}

}  // namespace native_runtime::local_ocr::engine
