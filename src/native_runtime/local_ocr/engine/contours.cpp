#include "native_runtime/local_ocr/engine/contours.h"

#include <array>

namespace native_runtime::local_ocr::engine {

std::optional<std::vector<Contour>> trace_outer_borders(std::span<const std::uint8_t> mask, std::uint32_t width,
                                                        std::uint32_t height, std::size_t min_points,
                                                        std::size_t max_contours) {
  std::vector<Contour> contours;
  if (width == 0 || height == 0 || mask.size() < std::size_t{width} * height) return contours;

  // Labels on a grid with a frame of background, so every neighbour exists:
  // 1 for an unvisited region pixel, +n or −n once border n passed it (−n
  // where the pixel to its right is background).
  const std::ptrdiff_t stride = std::ptrdiff_t{width} + 2;
  std::vector<std::int32_t> f(static_cast<std::size_t>(stride) * (height + 2), 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      if (mask[std::size_t{y} * width + x] != 0) f[(y + 1) * stride + x + 1] = 1;
    }
  }
  // The eight neighbours, counter-clockwise on screen (y grows downwards)
  // starting at the right one; a clockwise search walks the indices down.
  const std::array<std::ptrdiff_t, 8> step = {1, -stride + 1, -stride, -stride - 1, -1, stride - 1, stride, stride + 1};
  auto point_of = [&](std::ptrdiff_t at) {
    return GridPoint{static_cast<std::int32_t>(at % stride - 1), static_cast<std::int32_t>(at / stride - 1)};
  };

  std::int32_t border = 1;
  Contour points;
  for (std::uint32_t y = 1; y <= height; ++y) {
    for (std::uint32_t x = 1; x <= width; ++x) {
      const std::ptrdiff_t p = y * stride + x;
      const std::int32_t value = f[p];
      if (value == 0) continue;
      const bool outer = value == 1 && f[p - 1] == 0;
      const bool hole = !outer && value >= 1 && f[p + 1] == 0;
      if (!outer && !hole) continue;
      ++border;

      // The first region pixel clockwise from the background neighbour that
      // started the border.
      const int start = outer ? 4 : 0;
      int found = -1;
      for (int k = 1; k <= 8; ++k) {
        const int s = (start - k) & 7;
        if (f[p + step[s]] != 0) {
          found = s;
          break;
        }
      }
      if (found < 0) {  // a lone pixel
        f[p] = -border;
        if (outer && min_points <= 1) {
          contours.push_back({point_of(p)});
          if (contours.size() > max_contours) return std::nullopt;
        }
        continue;
      }

      const std::ptrdiff_t first_next = p + step[found];
      std::ptrdiff_t current = p;
      int towards_previous = found;  // the direction from `current` to the pixel walked from
      points.clear();
      for (;;) {
        int s = towards_previous + 1;
        for (; s <= towards_previous + 8; ++s) {
          if (f[current + step[s & 7]] != 0) break;
        }
        const std::ptrdiff_t next = current + step[s & 7];
        // Passing direction 8 (the right neighbour) means it was looked at
        // and is background.
        if (s > 8) {
          f[current] = -border;
        } else if (f[current] == 1) {
          f[current] = border;
        }
        if (outer) points.push_back(point_of(current));
        if (next == p && current == first_next) break;
        towards_previous = (s + 4) & 7;
        current = next;
      }
      if (outer && points.size() >= min_points) {
        contours.push_back(points);
        if (contours.size() > max_contours) return std::nullopt;
      }
    }
  }
  return contours;
}

}  // namespace native_runtime::local_ocr::engine
