/*
 * Resizes 8-bit pictures with a triangle filter in integer arithmetic. Each axis gets a table of
 * fixed-point weights, and the passes sum sample times weight in 64 bits, starting from one half
 * so that the final shift rounds to nearest. The row pass runs first and is rounded to bytes
 * before the column pass reads it, so swapping or merging the passes would change results. A pass
 * is skipped when its side does not change.
 */
#include "image_codec/resize_triangle.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace image_codec {

namespace {

// Weights carry 22 fraction bits: 8-bit samples times a weight sum stay
// inside 32 bits with room for the overshoot of rounding.
constexpr int kPrecisionBits = 32 - 8 - 2;

// Falls linearly from 1 at the centre to 0 at distance 1; x is already divided by the stretch.
double triangle(double x) {
  x = std::abs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

struct AxisWeights {
  std::vector<std::uint32_t> first;  // per output sample
  // Slots in use out of `taps`; the rest remain zero and are not read.
  std::vector<std::uint32_t> count;
  std::vector<std::int32_t> values;  // `taps` per output sample
  std::size_t taps = 0;
};

AxisWeights triangle_weights(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  const double stretch = std::max(scale, 1.0);
  const double support = stretch;  // the triangle reaches 1 on either side
  AxisWeights axis;
  axis.taps = static_cast<std::size_t>(std::ceil(support)) * 2 + 1;
  axis.first.resize(out);
  axis.count.resize(out);
  axis.values.assign(static_cast<std::size_t>(out) * axis.taps, 0);
  std::vector<double> weights(axis.taps);
  for (std::uint32_t i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * scale;
    // Truncation, then the clamp: the first sample may sit half a step left of
    // the support.
    auto low = static_cast<std::int64_t>(centre - support + 0.5);
    low = std::max<std::int64_t>(low, 0);
    auto high = static_cast<std::int64_t>(centre + support + 0.5);
    high = std::min<std::int64_t>(high, in);
    std::size_t n = static_cast<std::size_t>(std::max<std::int64_t>(high - low, 0));
    n = std::min(n, axis.taps);
    double sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
      // The 0.5 measures from the middle of the input sample, as centre does for the output
      // sample.
      weights[k] = triangle((static_cast<double>(low + static_cast<std::int64_t>(k)) - centre + 0.5) / stretch);
      sum += weights[k];
    }
    if (n == 0 || sum == 0) {  // cannot happen for in ≥ 1; the nearest sample as a guard
      low = std::min<std::int64_t>(static_cast<std::int64_t>(centre), in - 1);
      n = 1;
      weights[0] = 1.0;
      sum = 1.0;
    }
    axis.first[i] = static_cast<std::uint32_t>(low);
    axis.count[i] = static_cast<std::uint32_t>(n);
    std::int32_t* into = &axis.values[static_cast<std::size_t>(i) * axis.taps];
    for (std::size_t k = 0; k < n; ++k) {
      // Dividing by the sum makes up for samples cut off at the picture's edge, so borders do not
      // darken.
      const double w = weights[k] / sum * (1 << kPrecisionBits);
      // The cast truncates, so half is added away from zero to round. Rounded one by one, the
      // weights can miss 1 << 22 by a few units, which clip8 absorbs.
      into[k] = static_cast<std::int32_t>(w < 0 ? w - 0.5 : w + 0.5);
    }
  }
  return axis;
}

// Expects a sum that already includes the rounding half. A mean of 100.5 plus that half becomes
// 101 after the shift. The clamp comes before the narrowing, so an overshoot gives 255 instead of
// wrapping.
std::uint8_t clip8(std::int64_t value) {
  value >>= kPrecisionBits;
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
}

// Along rows: `in` is w_in × height, the result w_out × height.
std::vector<std::uint8_t> resample_rows(const std::uint8_t* in, std::uint32_t w_in, std::uint32_t height,
                                        unsigned channels, const AxisWeights& axis, std::uint32_t w_out) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w_out) * height * channels);
  const std::size_t in_row = static_cast<std::size_t>(w_in) * channels;
  const std::size_t out_row = static_cast<std::size_t>(w_out) * channels;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = in + y * in_row;
    std::uint8_t* target = out.data() + y * out_row;
    for (std::uint32_t x = 0; x < w_out; ++x) {
      const std::int32_t* k = &axis.values[static_cast<std::size_t>(x) * axis.taps];
      const std::uint8_t* source = row + static_cast<std::size_t>(axis.first[x]) * channels;
      for (unsigned c = 0; c < channels; ++c) {
        // One half in fixed point, the rounding term clip8 relies on.
        std::int64_t sum = std::int64_t{1} << (kPrecisionBits - 1);
        for (std::uint32_t t = 0; t < axis.count[x]; ++t) sum += std::int64_t{source[t * channels + c]} * k[t];
        target[static_cast<std::size_t>(x) * channels + c] = clip8(sum);
      }
    }
  }
  return out;
}

// Along columns: `in` is width × h_in, the result width × h_out.
std::vector<std::uint8_t> resample_columns(const std::uint8_t* in, std::uint32_t width, unsigned channels,
                                           const AxisWeights& axis, std::uint32_t h_out) {
  const std::size_t row_bytes = static_cast<std::size_t>(width) * channels;
  std::vector<std::uint8_t> out(row_bytes * h_out);
  // One accumulator per byte of the output row, so input rows can be added whole and in memory
  // order.
  std::vector<std::int64_t> sums(row_bytes);
  for (std::uint32_t y = 0; y < h_out; ++y) {
    // Reset for each output row to the rounding half, not to zero.
    std::fill(sums.begin(), sums.end(), std::int64_t{1} << (kPrecisionBits - 1));
    const std::int32_t* k = &axis.values[static_cast<std::size_t>(y) * axis.taps];
    for (std::uint32_t t = 0; t < axis.count[y]; ++t) {
      const std::uint8_t* row = in + (static_cast<std::size_t>(axis.first[y]) + t) * row_bytes;
      const std::int64_t weight = k[t];
      for (std::size_t i = 0; i < row_bytes; ++i) sums[i] += row[i] * weight;
    }
    std::uint8_t* target = out.data() + y * row_bytes;
    for (std::size_t i = 0; i < row_bytes; ++i) target[i] = clip8(sums[i]);
  }
  return out;
}

}  // namespace

// The source's pixels must hold width × height × channels samples, because the passes index them
// from its sides alone.
DecodedImage resize_triangle(const DecodedImage& source, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  // Only a picture of another depth is converted; an 8-bit one is used in place through the
  // reference, with no copy. `eight` has to live as long as `image`, which may refer to it.
  const DecodedImage eight = source.depth == 8 ? DecodedImage{} : to_depth8(source);
  const DecodedImage& image = source.depth == 8 ? source : eight;
  const unsigned channels = image.channels();

  DecodedImage out;
  out.width = width;
  out.height = height;
  out.color_type = image.color_type;
  out.depth = 8;
  // An empty source gives a zero-filled picture. It has to leave here, since the weight tables
  // need at least one input sample to point at.
  if (image.width == 0 || image.height == 0) {
    out.pixels.assign(static_cast<std::size_t>(width) * height * channels, 0);
    return out;
  }

  std::vector<std::uint8_t> across;
  const std::uint8_t* rows = image.pixels.data();
  if (width != image.width) {
    across = resample_rows(rows, image.width, image.height, channels, triangle_weights(image.width, width), width);
    // From here `rows` points into `across`, so `across` must stay untouched until the column pass
    // is done.
    rows = across.data();
  }
  if (height != image.height) {
    // The rows already have the new width but still the old number of lines.
    out.pixels = resample_columns(rows, width, channels, triangle_weights(image.height, height), height);
  } else if (!across.empty()) {
    // Only the width changed, so the row pass's buffer is the result.
    out.pixels = std::move(across);
  } else {
    // Neither side changed: the bytes are copied unfiltered.
    out.pixels = image.pixels;
  }
  return out;
}

}  // namespace image_codec
