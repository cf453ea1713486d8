/*
 * Computes where the rows of PNG image data lie and converts them between filtered and raw form.
 * raster_geometry gives each non-empty pass an offset, and both filter directions walk those
 * passes, so a buffer must have been sized from the geometry passed with it. Unfiltering works in
 * place from the top down, while filtering writes to a second buffer because its predictions need
 * the raw bytes of neighbours.
 */
#include "image_codec/png_raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace image_codec::png_detail {

namespace {

// The first column and row of a pass, then its steps across and down.
struct Adam7Pass {
  std::uint32_t x0, y0, dx, dy;
};
constexpr Adam7Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Counts the pixels of a pass along one axis, rounding up. Width 5 with start 4 and step 8 gives
// (5 - 4 + 7) / 8 = 1, while width 4 gives 0 because the pass starts outside the picture.
std::uint32_t pass_extent(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

// Picks the neighbour nearest to a + b - c, with ties going to a, then b. PNG fixes that order,
// and another would decode wrongly. For 10, 20 and 12 the estimate is 18 with distances 8, 2 and
// 6, so 20 is returned.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int(a) + int(b) - int(c);
  const int pa = std::abs(p - int(a));
  const int pb = std::abs(p - int(b));
  const int pc = std::abs(p - int(c));
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// One row filtered with one filter type; `previous` is null for a pass's first row.
void filter_row(int type, const std::uint8_t* row, const std::uint8_t* previous, std::size_t size, unsigned step,
                std::uint8_t* out) {
  // The first pixel has no left neighbour, which counts as 0, so these bytes are handled apart
  // from the rest.
  const std::size_t lead = std::min<std::size_t>(step, size);
  switch (type) {
    case 1:
      std::memcpy(out, row, lead);
      // Differences wrap modulo 256: 5 - 10 is stored as 251, and adding 10 back yields 5.
      for (std::size_t i = lead; i < size; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - step]);
      return;
    case 2:
      // With no row above, the prediction is 0 and the row is copied unchanged below.
      if (!previous) break;
      for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(row[i] - previous[i]);
      return;
    case 3:
      if (!previous) {
        std::memcpy(out, row, lead);
        for (std::size_t i = lead; i < size; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - step] / 2);
        return;
      }
      for (std::size_t i = 0; i < lead; ++i) out[i] = static_cast<std::uint8_t>(row[i] - previous[i] / 2);
      // The sum is formed wider than a byte before halving, so 200 and 101 average to 150 without
      // losing the carry.
      for (std::size_t i = lead; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - (unsigned(row[i - step]) + previous[i]) / 2);
      return;
    case 4:
      if (!previous) {  // Paeth with no row above predicts from the left
        std::memcpy(out, row, lead);
        for (std::size_t i = lead; i < size; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - step]);
        return;
      }
      for (std::size_t i = 0; i < lead; ++i) out[i] = static_cast<std::uint8_t>(row[i] - previous[i]);
      for (std::size_t i = lead; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - paeth(row[i - step], previous[i], previous[i - step]));
      return;
    default: break;
  }
  std::memcpy(out, row, size);
}

// Bytes from 128 up count as negative differences, so 251 adds 5. A small sum suggests residuals
// close to zero.
std::uint64_t signed_sum(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += bytes[i] < 128 ? bytes[i] : 256 - bytes[i];
  return sum;
}

// Σ c·log2(c) over the byte histogram: the larger, the lower the entropy.
double concentration(const std::uint8_t* bytes, std::size_t size) {
  std::array<std::size_t, 256> counts{};
  for (std::size_t i = 0; i < size; ++i) ++counts[bytes[i]];
  double total = 0;
  // A value seen once would add 0. Four equal bytes score 4 · 2 = 8 and four different ones 0;
  // scores compare fairly only between rows of one size.
  for (std::size_t c : counts)
    if (c > 1) total += double(c) * std::log2(double(c));
  return total;
}

}  // namespace

unsigned png_channels(std::uint8_t colour_type) {
  switch (colour_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

unsigned bits_per_pixel(PngLayout layout) { return png_channels(layout.colour_type) * layout.depth; }

std::optional<RasterGeometry> raster_geometry(std::uint32_t width, std::uint32_t height, PngLayout layout,
                                              bool interlaced, std::uint64_t limit) {
  RasterGeometry geometry;
  const unsigned bits = bits_per_pixel(layout);
  // Pixels narrower than a byte still use the previous byte as left neighbour, while 16-bit RGB
  // looks back 6 bytes.
  geometry.filter_step = std::max(1u, bits / 8);
  std::uint64_t total = 0;
  const auto add = [&](std::uint32_t w, std::uint32_t h) {
    // An empty pass has no bytes in the stream, not even filter bytes, so it gets no entry.
    if (w == 0 || h == 0) return true;
    // Rows are padded to whole bytes: 10 pixels of 1 bit take 2 bytes, or 3 with the filter byte.
    const std::uint64_t row_bytes = (std::uint64_t(w) * bits + 7) / 8;
    const std::uint64_t stride = row_bytes + 1;
    // Dividing the remaining room avoids an overflowing product. With a limit of 100, 40 bytes
    // used and a stride of 7, up to 8 more rows fit.
    if (stride > limit || h > (limit - total) / stride) return false;
    geometry.passes.push_back(PassGeometry{w, h, static_cast<std::size_t>(row_bytes), static_cast<std::size_t>(total)});
    total += stride * h;
    return true;
  };
  if (interlaced) {
    for (const auto& pass : kAdam7) {
      if (!add(pass_extent(width, pass.x0, pass.dx), pass_extent(height, pass.y0, pass.dy))) return std::nullopt;
    }
  } else if (!add(width, height)) {
    return std::nullopt;
  }
  geometry.total_bytes = static_cast<std::size_t>(total);
  return geometry;
}

// Each row needs the restored row above it, so the order cannot change. On false, the rows before
// the bad one have already been altered.
bool unfilter_rows(std::span<std::uint8_t> data, const RasterGeometry& geometry) {
  const unsigned step = geometry.filter_step;
  for (const auto& pass : geometry.passes) {
    const std::uint8_t* previous = nullptr;
    for (std::uint32_t r = 0; r < pass.height; ++r) {
      std::uint8_t* line = data.data() + pass.offset + r * pass.stride();
      const std::uint8_t type = line[0];
      std::uint8_t* row = line + 1;
      const std::size_t size = pass.row_bytes;
      switch (type) {
        case 0: break;
        case 1:
          for (std::size_t i = step; i < size; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
          break;
        case 2:
          if (previous)
            for (std::size_t i = 0; i < size; ++i) row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
          break;
        case 3:
          for (std::size_t i = 0; i < size; ++i) {
            const unsigned a = i >= step ? row[i - step] : 0;
            const unsigned b = previous ? previous[i] : 0;
            row[i] = static_cast<std::uint8_t>(row[i] + (a + b) / 2);
          }
          break;
        case 4:
          for (std::size_t i = 0; i < size; ++i) {
            const std::uint8_t a = i >= step ? row[i - step] : 0;
            const std::uint8_t b = previous ? previous[i] : 0;
            const std::uint8_t c = previous && i >= step ? previous[i - step] : 0;
            row[i] = static_cast<std::uint8_t>(row[i] + paeth(a, b, c));
          }
          break;
        default: return false;
      }
      // The filter type no longer applies to the restored bytes, so it becomes 0, which means
      // unfiltered.
      line[0] = 0;
      previous = row;
    }
  }
  return true;
}

void filter_rows(std::span<const std::uint8_t> raw, std::span<std::uint8_t> out, const RasterGeometry& geometry,
                 PngFilterStrategy strategy) {
  const unsigned step = geometry.filter_step;
  const bool adaptive = strategy == PngFilterStrategy::MinimumSum || strategy == PngFilterStrategy::Entropy;
  std::size_t widest = 0;
  for (const auto& pass : geometry.passes) widest = std::max(widest, pass.row_bytes);
  // Holds one row for each of the five filter types, spaced by the widest pass so that narrower
  // passes fit too.
  std::vector<std::uint8_t> scratch(adaptive ? widest * 5 : 0);

  for (const auto& pass : geometry.passes) {
    const std::uint8_t* previous = nullptr;
    for (std::uint32_t r = 0; r < pass.height; ++r) {
      const std::size_t at = pass.offset + r * pass.stride();
      const std::uint8_t* row = raw.data() + at + 1;
      std::uint8_t* target = out.data() + at;
      const std::size_t size = pass.row_bytes;
      if (!adaptive) {
        // The first five strategies have the numbers of the PNG filter types, so their order in
        // the enum must not change.
        const int type = static_cast<int>(strategy);
        target[0] = static_cast<std::uint8_t>(type);
        filter_row(type, row, previous, size, step, target + 1);
      } else {
        int chosen = 0;
        double best = 0;
        for (int type = 0; type < 5; ++type) {
          std::uint8_t* candidate = scratch.data() + type * widest;
          filter_row(type, row, previous, size, step, candidate);
          // The sum is negated so that a higher score is better under both measures.
          const double score = strategy == PngFilterStrategy::MinimumSum
                                   ? -static_cast<double>(signed_sum(candidate, size))
                                   : concentration(candidate, size);
          // Equal scores keep the lower filter type, since only a strictly better one replaces it.
          if (type == 0 || score > best) {
            best = score;
            chosen = type;
          }
        }
        target[0] = static_cast<std::uint8_t>(chosen);
        std::memcpy(target + 1, scratch.data() + chosen * widest, size);
      }
      previous = row;
    }
  }
}

}  // namespace image_codec::png_detail
