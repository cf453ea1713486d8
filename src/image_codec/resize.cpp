/*
 * Scales a decoded picture in two separable passes, first across each input row and then down the
 * columns, with floats in between. The public functions work out one weight table per axis, and
 * resample then applies the tables without knowing which filter made them. Colour is multiplied by
 * alpha before the first pass and divided by it after the second, so the steps in between must
 * treat it as premultiplied. Pictures whose buffer does not match their stated size never reach
 * the sampling code.
 */
#include "image_codec/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace image_codec {

namespace {

// Radius of the filter in input samples before any stretching; lanczos_weights multiplies it by
// the shrink factor.
constexpr double kLobes = 3.0;

// The value at 0 is the limit of sin(px)/px, returned directly because the division would be 0/0.
double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) { return std::abs(x) < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0; }

// For each output sample along one axis, the first input sample it reads and
// its normalised weights.
struct AxisWeights {
  // Index of the first input sample read, per output sample.
  std::vector<std::uint32_t> first;
  // How many of the `taps` slots are in use; the slots after them stay zero.
  std::vector<std::uint32_t> count;
  std::vector<float> values;  // `taps` per output sample
  std::size_t taps = 0;
};

// Scales the weights to a sum of 1, so a flat area keeps its brightness even where the picture's
// edge cuts the filter short. A sum of 0 leaves them as they are instead of dividing by it.
void normalise(std::vector<double>& weights) {
  double sum = 0;
  for (double w : weights) sum += w;
  if (sum == 0) return;
  for (double& w : weights) w /= sum;
}

// Appends one output sample, so calls must come in output order. axis.taps must already be set and
// be at least weights.size(): it is the fixed stride that lets resample find the weights of sample
// x at x * taps.
void add_sample(AxisWeights& axis, std::uint32_t first, std::vector<double> weights) {
  normalise(weights);
  axis.first.push_back(first);
  axis.count.push_back(static_cast<std::uint32_t>(weights.size()));
  const std::size_t at = axis.values.size();
  axis.values.resize(at + axis.taps, 0.0f);
  for (std::size_t k = 0; k < weights.size(); ++k) axis.values[at + k] = static_cast<float>(weights[k]);
}

// Lanczos3; when shrinking the kernel is stretched by the scale, so every
// input sample contributes.
AxisWeights lanczos_weights(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  const double stretch = std::max(scale, 1.0);
  const double support = kLobes * stretch;
  AxisWeights axis;
  // Room for the widest window. Going from 100 to 50 samples gives scale 2, support 6 and 13 taps.
  axis.taps = static_cast<std::size_t>(std::ceil(support)) * 2 + 1;
  for (std::uint32_t i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * scale;
    // The window is half-open and picks samples by their centres at j + 0.5. With 100 to 50 and i
    // = 10, centre is 21, low is 15 and high is 27, so twelve samples are read, the outermost 5.5
    // away. At the borders it is cut to the picture.
    const auto low = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support + 0.5)));
    const auto high = static_cast<std::int64_t>(std::min<double>(in, std::floor(centre + support + 0.5)));
    std::vector<double> weights;
    for (std::int64_t j = low; j < high && weights.size() < axis.taps; ++j) {
      weights.push_back(lanczos3((j + 0.5 - centre) / stretch));
    }
    if (weights.empty()) {  // cannot happen for in ≥ 1; nearest sample as a guard
      add_sample(axis, static_cast<std::uint32_t>(std::min<double>(in - 1, std::floor(centre))), {1.0});
      continue;
    }
    add_sample(axis, static_cast<std::uint32_t>(low), std::move(weights));
  }
  return axis;
}

// Each output sample is the mean of the input it covers, partly covered
// samples by their share.
AxisWeights area_weights(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  AxisWeights axis;
  // One more than the rounded-up scale, because a span that starts inside a sample can touch an
  // extra one.
  axis.taps = static_cast<std::size_t>(std::ceil(scale)) + 1;
  for (std::uint32_t i = 0; i < out; ++i) {
    const double start = i * scale;
    const double end = std::min<double>(in, (i + 1) * scale);
    const auto low = static_cast<std::uint32_t>(std::floor(start));
    std::vector<double> weights;
    for (std::uint32_t j = low; j < in && j < end && weights.size() < axis.taps; ++j) {
      // The overlap of [start, end) with sample j. From 5 to 2 samples, the first output covers 0
      // to 2.5 and gets 1, 1, 0.5, normalised to 0.4, 0.4, 0.2; the second starts at sample 2 with
      // 0.5, 1, 1.
      weights.push_back(std::min<double>(end, j + 1) - std::max<double>(start, j));
    }
    add_sample(axis, low, std::move(weights));
  }
  return axis;
}

// The index counts samples, not bytes. 16-bit samples are held in native byte order and copied out
// with memcpy, which needs no alignment of the buffer.
float read_sample(const DecodedImage& image, std::size_t index) {
  if (image.depth == 16) {
    std::uint16_t value;
    std::memcpy(&value, image.pixels.data() + 2 * index, 2);
    return value / 65535.0f;
  }
  return image.pixels[index] / 255.0f;
}

// The value must already lie in 0 to 1, since the cast to the sample type would wrap anything
// beyond its range.
void write_sample(DecodedImage& image, std::size_t index, float value) {
  if (image.depth == 16) {
    const auto v = static_cast<std::uint16_t>(std::lround(value * 65535.0f));
    std::memcpy(image.pixels.data() + 2 * index, &v, 2);
    return;
  }
  image.pixels[index] = static_cast<std::uint8_t>(std::lround(value * 255.0f));
}

DecodedImage resample(const DecodedImage& image, std::uint32_t width, std::uint32_t height, const AxisWeights& across,
                      const AxisWeights& down) {
  const std::size_t channels = image.channels();
  const bool alpha = has_alpha(image.color_type);
  // Alpha is the last channel. Without alpha this index is not used.
  const std::size_t a = channels - 1;

  // Across every input row, into premultiplied floats.
  std::vector<float> row(static_cast<std::size_t>(image.width) * channels);
  std::vector<float> middle(static_cast<std::size_t>(width) * image.height * channels);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::size_t base = static_cast<std::size_t>(y) * image.width * channels;
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = read_sample(image, base + i);
    if (alpha) {
      for (std::size_t x = 0; x < image.width; ++x) {
        // Stops before the alpha channel, which is filtered as it is.
        for (std::size_t c = 0; c < a; ++c) row[x * channels + c] *= row[x * channels + a];
      }
    }
    float* out = middle.data() + static_cast<std::size_t>(y) * width * channels;
    for (std::uint32_t x = 0; x < width; ++x) {
      const float* w = across.values.data() + x * across.taps;
      const float* in = row.data() + static_cast<std::size_t>(across.first[x]) * channels;
      for (std::size_t c = 0; c < channels; ++c) {
        float sum = 0;
        for (std::uint32_t k = 0; k < across.count[x]; ++k) sum += w[k] * in[k * channels + c];
        out[x * channels + c] = sum;
      }
    }
  }

  // Down every column, back to samples.
  DecodedImage result = make_image(width, height, image.color_type, image.depth);
  const std::size_t row_samples = static_cast<std::size_t>(width) * channels;
  std::vector<float> sum(row_samples);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    const float* w = down.values.data() + y * down.taps;
    // Adds up whole rows rather than one column at a time, so the intermediate buffer is read in
    // memory order.
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      const float* in = middle.data() + static_cast<std::size_t>(down.first[y] + k) * row_samples;
      for (std::size_t i = 0; i < row_samples; ++i) sum[i] += w[k] * in[i];
    }
    const std::size_t base = static_cast<std::size_t>(y) * row_samples;
    for (std::size_t x = 0; x < width; ++x) {
      float* p = sum.data() + x * channels;
      if (alpha) {
        // Ringing may leave colour above its alpha; that colour does not exist.
        const float coverage = std::clamp(p[a], 0.0f, 1.0f);
        for (std::size_t c = 0; c < a; ++c) {
          // With coverage 0.5, a colour of 0.6 is cut to 0.5 and becomes 1.0. Zero coverage gives
          // zero colour and avoids the division.
          p[c] = coverage > 0 ? std::clamp(p[c], 0.0f, coverage) / coverage : 0.0f;
        }
        p[a] = coverage;
      }
      for (std::size_t c = 0; c < channels; ++c) write_sample(result, base + x * channels + c, std::clamp(p[c], 0.0f, 1.0f));
    }
  }
  return result;
}

// The exact size match is what allows read_sample to index the pixels without a bounds check.
bool usable(const DecodedImage& image) {
  return image.width != 0 && image.height != 0 && image.pixels.size() == image.row_bytes() * image.height;
}

}  // namespace

ImageSize fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width, std::uint32_t max_height) {
  // With a zero side there is no ratio to keep, so the box is ignored and only the zero is raised
  // to 1.
  if (width == 0 || height == 0) return {std::max(width, 1u), std::max(height, 1u)};
  // A 4000 × 3000 picture in a 1000 × 1000 box has ratios 0.25 and 0.333; 0.25 wins and gives 1000
  // × 750.
  const double factor = std::min(static_cast<double>(max_width) / width, static_cast<double>(max_height) / height);
  auto side = [&](std::uint32_t value) {
    const double scaled = std::round(value * factor);
    // Clamped while still a double, because converting a value outside the 32-bit range is
    // undefined.
    return static_cast<std::uint32_t>(std::clamp(scaled, 1.0, 4294967295.0));
  };
  return {side(width), side(height)};
}

DecodedImage resize_lanczos3(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  if (!usable(image)) return make_image(width, height, image.color_type, image.depth);
  return resample(image, width, height, lanczos_weights(image.width, width), lanczos_weights(image.height, height));
}

DecodedImage reduce_thumbnail(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  if (!usable(image)) return make_image(width, height, image.color_type, image.depth);
  // Each axis chooses for itself: 400 × 100 to 200 × 300 averages across and uses Lanczos down. An
  // unchanged axis takes Lanczos at scale 1, where the weights are practically 1 on the sample
  // itself and 0 elsewhere.
  auto axis = [](std::uint32_t in, std::uint32_t out) {
    return out < in ? area_weights(in, out) : lanczos_weights(in, out);
  };
  return resample(image, width, height, axis(image.width, width), axis(image.height, height));
}

}  // namespace image_codec
