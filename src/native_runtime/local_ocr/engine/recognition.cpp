/*
 * Reads one detected box as text. crop_text_box straightens the box's four corners into an upright
 * rectangle, and recognise_crop sharpens it if it is low, scales it to the model's fixed height,
 * pads it into a float tensor and runs the recognition session. decode_ctc then turns the class
 * scores of each time step into tokens. Failures come back as the engine's short codes, while the
 * runtime's own texts for a refused tensor or a failed run go to the log. The steps work on local
 * buffers and leave the image and engine they are given unchanged.
 */
#include "native_runtime/local_ocr/engine/recognition.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "base/log.h"
#include "image_codec/resize_triangle.h"
#include "native_runtime/local_ocr/engine/errors.h"

namespace native_runtime::local_ocr::engine {

namespace {

constexpr std::string_view kLogTarget = "native_runtime::local_ocr::engine";

// With a side of 1 pixel two target corners would coincide (width - 1 = 0) and no homography would
// exist, so 2 is the least that works.
constexpr std::uint32_t kMinCropSide = 2;
constexpr std::uint32_t kMaxCropWidth = 8192;
constexpr std::uint32_t kMaxCropHeight = 4096;
constexpr double kRotateAbove = 1.5;

// A gain of 1.25 applied twice, 1.5625 in all, around mid-grey.
constexpr double kContrast = 1.25 * 1.25;
constexpr double kSharpenSigma = 0.8;
constexpr int kSharpenThreshold = 3;

template <class T>
base::Result<T> fail_with(std::string_view code) {
  return base::fail(std::string(code));
}

struct Vec {
  double x, y;
};

double distance(const OcrPoint& a, const OcrPoint& b) {
  return std::hypot(double(a.x) - double(b.x), double(a.y) - double(b.y));
}

// Three of the points on one line (or two of them equal): no projective
// transform takes the four onto a rectangle's corners.
bool three_on_a_line(const std::array<Vec, 4>& p) {
  // Each pass leaves out one corner and tests the other three.
  for (int skip = 0; skip < 4; ++skip) {
    std::array<Vec, 3> t;
    for (int i = 0, n = 0; i < 4; ++i) {
      if (i != skip) t[n++] = p[i];
    }
    const double ax = t[1].x - t[0].x, ay = t[1].y - t[0].y;
    const double bx = t[2].x - t[0].x, by = t[2].y - t[0].y;
    const double cross = ax * by - ay * bx;
    const double scale = std::hypot(ax, ay) * std::hypot(bx, by);
    // Cross over scale is the sine of the angle at t[0], so the tolerance does not depend on the
    // box's size. The negated comparison also catches NaN.
    if (!(std::abs(cross) > 1e-9 * scale) || scale == 0) return true;
  }
  return false;
}

// The homography taking `from` onto `to`, as a 3 × 3 row-major matrix.
std::optional<std::array<double, 9>> homography(const std::array<Vec, 4>& from, const std::array<Vec, 4>& to) {
  // Eight unknowns, the ninth entry being fixed at 1. Each corner gives two rows: u = (h0·x + h1·y
  // + h2) / (h6·x + h7·y + 1) multiplied out, and the same for v with h3 to h5. Column 8 is the
  // right-hand side.
  double a[8][9] = {};
  for (int i = 0; i < 4; ++i) {
    const double x = from[i].x, y = from[i].y, u = to[i].x, v = to[i].y;
    double* r0 = a[2 * i];
    double* r1 = a[2 * i + 1];
    r0[0] = x, r0[1] = y, r0[2] = 1, r0[6] = -x * u, r0[7] = -y * u, r0[8] = u;
    r1[3] = x, r1[4] = y, r1[5] = 1, r1[6] = -x * v, r1[7] = -y * v, r1[8] = v;
  }
  // Gaussian elimination with partial pivoting.
  for (int col = 0; col < 8; ++col) {
    int pivot = col;
    for (int row = col + 1; row < 8; ++row) {
      if (std::abs(a[row][col]) > std::abs(a[pivot][col])) pivot = row;
    }
    // No usable pivot means the system has no single solution; the negated form sends NaN the same
    // way.
    if (!(std::abs(a[pivot][col]) > 1e-12)) return std::nullopt;
    if (pivot != col) std::swap(a[pivot], a[col]);
    // Rows above the pivot are cleared as well as those below, so the matrix ends diagonal and
    // each unknown is one division, with no back substitution.
    for (int row = 0; row < 8; ++row) {
      if (row == col) continue;
      const double f = a[row][col] / a[col][col];
      if (f == 0) continue;
      for (int k = col; k < 9; ++k) a[row][k] -= f * a[col][k];
    }
  }
  std::array<double, 9> h;
  for (int i = 0; i < 8; ++i) h[i] = a[i][8] / a[i][i];
  h[8] = 1;
  for (double v : h) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  return h;
}

// The adjugate divided by the determinant. A zero or non-finite determinant gives no inverse.
std::optional<std::array<double, 9>> inverse(const std::array<double, 9>& m) {
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  if (!std::isfinite(det) || det == 0) return std::nullopt;
  const std::array<double, 9> adjugate = {
      m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
      m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
      m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  std::array<double, 9> out;
  for (int i = 0; i < 9; ++i) out[i] = adjugate[i] / det;
  return out;
}

// A position within a millionth of a pixel of a whole one is that pixel: the
// transform's rounding must not move a box's own corners to a neighbour (a
// truncated 58.9999999 would read the pixel to the left).
double snapped(double position) {
  // 58.9999999 becomes 59, while 58.9 stays as it is and is interpolated.
  const double whole = std::round(position);
  return std::abs(position - whole) < 1e-6 ? whole : position;
}

// Rounds to whole pixels within [2, max]: 58.4 gives 58, 0.3 gives 2. NaN fails the first
// comparison and gives 2, and infinity gives max, so the cast never sees a value it cannot hold.
std::uint32_t rounded_side(double length, std::uint32_t max) {
  const double r = std::round(length);
  if (!(r >= kMinCropSide)) return kMinCropSide;
  return r >= max ? max : static_cast<std::uint32_t>(r);
}

image_codec::DecodedImage rgb_image(std::uint32_t width, std::uint32_t height) {
  return image_codec::make_image(width, height, image_codec::ColorType::Rgb, 8);
}

// The Gaussian of σ 0.8 cut at three sigma, normalised.
std::vector<double> gaussian_kernel() {
  // ceil(2.4) = 3, so the kernel has 7 weights. Dividing by their sum keeps flat areas at their
  // own value.
  const int radius = static_cast<int>(std::ceil(3 * kSharpenSigma));
  std::vector<double> k(2 * radius + 1);
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    k[i + radius] = std::exp(-(i * i) / (2 * kSharpenSigma * kSharpenSigma));
    sum += k[i + radius];
  }
  for (double& w : k) w /= sum;
  return k;
}

// Blurred copy (edges repeated), each sample rounded to the nearest integer.
std::vector<std::uint8_t> gaussian_blur(const image_codec::DecodedImage& image) {
  // The Gaussian is separable: one pass along the rows, then one along the columns, 14 products a
  // sample instead of 49. The first pass stays in doubles so that rounding happens once, at the
  // end.
  const std::vector<double> k = gaussian_kernel();
  const int radius = static_cast<int>(k.size() / 2);
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  std::vector<double> across(image.pixels.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int i = -radius; i <= radius; ++i) {
          const int sx = std::clamp(x + i, 0, w - 1);
          sum += k[i + radius] * image.pixels[(std::size_t(y) * w + sx) * 3 + c];
        }
        across[(std::size_t(y) * w + x) * 3 + c] = sum;
      }
    }
  }
  std::vector<std::uint8_t> out(image.pixels.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int i = -radius; i <= radius; ++i) {
          const int sy = std::clamp(y + i, 0, h - 1);
          sum += k[i + radius] * across[(std::size_t(sy) * w + x) * 3 + c];
        }
        out[(std::size_t(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
      }
    }
  }
  return out;
}

}  // namespace

base::Result<image_codec::DecodedImage> crop_text_box(const image_codec::DecodedImage& image,
                                                      const std::array<OcrPoint, 4>& points) {
  // Opposite sides of a tilted or skewed box can differ in length; the longer one sets the size,
  // so neither is shrunk.
  const std::uint32_t width =
      rounded_side(std::max(distance(points[0], points[1]), distance(points[3], points[2])), kMaxCropWidth);
  const std::uint32_t height =
      rounded_side(std::max(distance(points[0], points[3]), distance(points[1], points[2])), kMaxCropHeight);
  if (std::uint64_t{width} * height > kMaxCropPixels) return fail_with<image_codec::DecodedImage>(kTooComplex);

  std::array<Vec, 4> from;
  for (int i = 0; i < 4; ++i) {
    // Must come before the matrices are built. The sizes above are already defined numbers even
    // for such corners, because rounded_side absorbs NaN and infinity.
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) {
      return fail_with<image_codec::DecodedImage>(kGeometry);
    }
    from[i] = {points[i].x, points[i].y};
  }
  // Same corner order as `points`: top-left, top-right, bottom-right, bottom-left. The targets are
  // the centres of the crop's corner pixels, hence width - 1 and height - 1.
  const std::array<Vec, 4> to = {Vec{0, 0}, Vec{double(width) - 1, 0}, Vec{double(width) - 1, double(height) - 1},
                                 Vec{0, double(height) - 1}};
  if (three_on_a_line(from)) return fail_with<image_codec::DecodedImage>(kGeometry);
  const auto forward = homography(from, to);
  if (!forward) return fail_with<image_codec::DecodedImage>(kGeometry);
  // The loop below walks the crop's pixels and asks where each comes from, so it needs the map
  // from crop to image. Going that way leaves no holes in the crop.
  const auto back = inverse(*forward);
  if (!back) return fail_with<image_codec::DecodedImage>(kGeometry);
  const auto& m = *back;

  image_codec::DecodedImage crop = rgb_image(width, height);
  const std::int64_t iw = image.width, ih = image.height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* out = &crop.pixels[(std::size_t(y) * width + x) * 3];
      // The projective divisor changes from pixel to pixel unless the box is a parallelogram.
      // Where it is zero the division gives infinity or NaN, and the pixel becomes white.
      const double wz = m[6] * x + m[7] * y + m[8];
      const double sx = snapped((m[0] * x + m[1] * y + m[2]) / wz);
      const double sy = snapped((m[3] * x + m[4] * y + m[5]) / wz);
      if (!std::isfinite(sx) || !std::isfinite(sy)) {
        std::fill_n(out, 3, 255);
        continue;
      }
      // The range is tested on the doubles, before the conversion to integers, which is undefined
      // for values that do not fit. In an image 100 wide, 98.5 blends columns 98 and 99, while 99
      // has no right neighbour and gives white.
      const double fx0 = std::floor(sx), fy0 = std::floor(sy);
      // All four neighbours inside, or white.
      if (fx0 < 0 || fy0 < 0 || fx0 + 1 >= double(iw) || fy0 + 1 >= double(ih)) {
        std::fill_n(out, 3, 255);
        continue;
      }
      const auto x0 = static_cast<std::int64_t>(fx0), y0 = static_cast<std::int64_t>(fy0);
      const double fx = sx - fx0, fy = sy - fy0;
      const std::uint8_t* p00 = &image.pixels[(std::size_t(y0) * iw + x0) * 3];
      const std::uint8_t* p10 = p00 + 3;
      const std::uint8_t* p01 = p00 + iw * 3;
      const std::uint8_t* p11 = p01 + 3;
      for (int c = 0; c < 3; ++c) {
        // Interpolated as two steps, so equal neighbours give exactly their value.
        const double top = p00[c] + fx * (double(p10[c]) - p00[c]);
        const double bottom = p01[c] + fx * (double(p11[c]) - p01[c]);
        const double v = top + fy * (bottom - top);
        // Truncated, not rounded: 127.9 is stored as 127.
        out[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
  }

  // Tall crops are laid on their side, since the recogniser reads along the width. The ratio must
  // exceed 1.5: 40 × 60 stays upright, 40 × 61 becomes 61 × 40.
  if (double(height) / double(width) > kRotateAbove) {
    // A quarter turn counter-clockwise: (x, y) goes to (y, width − 1 − x).
    image_codec::DecodedImage turned = rgb_image(height, width);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* from_pixel = &crop.pixels[(std::size_t(y) * width + x) * 3];
        // The turned picture is `height` pixels wide, so that is its row stride.
        std::uint8_t* to_pixel = &turned.pixels[(std::size_t(width - 1 - x) * height + y) * 3];
        std::copy_n(from_pixel, 3, to_pixel);
      }
    }
    return turned;
  }
  return crop;
}

// Raises contrast, then sharpens by adding back each sample's difference from its blurred value.
// The order matters: the blur and the threshold work on the contrasted samples.
image_codec::DecodedImage enhance_small_crop(image_codec::DecodedImage crop) {
  for (std::uint8_t& v : crop.pixels) {
    // A sample of 200 becomes 240 (240.78 truncated) and 100 becomes 84, so both move away from
    // the middle.
    const double c = std::clamp((kContrast * (v / 255.0 - 0.5) + 0.5) * 255.0, 0.0, 255.0);
    v = static_cast<std::uint8_t>(c);
  }
  // The blur is a separate buffer, so samples overwritten below do not affect their neighbours.
  const std::vector<std::uint8_t> blurred = gaussian_blur(crop);
  for (std::size_t i = 0; i < crop.pixels.size(); ++i) {
    const int c = crop.pixels[i];
    const int difference = c - blurred[i];
    // 100 over a blurred 90 becomes 110. A difference of 3 or less is left alone, so faint noise
    // is not amplified.
    if (std::abs(difference) > kSharpenThreshold) crop.pixels[i] = static_cast<std::uint8_t>(std::clamp(c + difference, 0, 255));
  }
  return crop;
}

// Works out how many columns the scaled crop fills and how wide its tensor is. A crop narrower
// than the minimum is padded on the right; one wider than the maximum is squeezed into it.
RecognitionInput recognition_input(std::uint32_t crop_width, std::uint32_t crop_height) {
  // Keeps the crop's proportions at the model's height: at 48 rows, a 200 × 40 crop asks for 240
  // columns. A height of 0 counts as 1 to avoid dividing by zero.
  const double wanted = std::ceil(double(kRecognitionHeight) * crop_width / std::max<std::uint32_t>(crop_height, 1));
  const std::uint32_t r = wanted >= double(std::numeric_limits<std::uint32_t>::max())
                              ? std::numeric_limits<std::uint32_t>::max()
                              : static_cast<std::uint32_t>(std::max(wanted, 0.0));
  RecognitionInput input;
  input.resized_width = std::max<std::uint32_t>(std::min(r, kMaxRecognitionWidth), 1);
  input.tensor_width = std::min(std::max(r, kMinRecognitionWidth), kMaxRecognitionWidth);
  // The share of the tensor's columns that hold picture: 1 without padding, less with it.
  // decode_ctc uses it to leave the padding unread.
  input.ratio = static_cast<float>(input.resized_width) / static_cast<float>(input.tensor_width);
  return input;
}

// Greedy CTC decoding: the best class of each step is taken, repeats are merged and blanks (class
// 0) dropped. Token positions are half-open ranges of time steps.
base::Result<std::vector<CtcToken>> decode_ctc(std::span<const float> values, std::uint32_t steps,
                                               std::uint32_t classes, const std::vector<std::string>& dictionary,
                                               float ratio) {
  // These checks carry the indexing below: values holds exactly steps × classes scores, and a
  // class number is also a valid dictionary index. The product is taken in 64 bits so it cannot
  // wrap.
  if (values.size() != std::uint64_t{steps} * classes || classes < 2 || steps < 1 || steps > kMaxTimeSteps ||
      classes != dictionary.size() || !std::isfinite(ratio) || !(ratio > 0) || ratio > 1) {
    return fail_with<std::vector<CtcToken>>(kModelShape);
  }
  // Steps over the padding are skipped, with one extra kept for text at the edge: 40 steps at
  // ratio 0.5 read 21, and at ratio 1 the minimum holds it to 40.
  const auto read = std::min<std::uint64_t>(steps, static_cast<std::uint64_t>(std::ceil(double(ratio) * steps)) + 1);
  std::vector<CtcToken> tokens;
  std::uint32_t previous = 0;
  for (std::uint32_t t = 0; t < read; ++t) {
    const float* step = &values[std::size_t(t) * classes];
    std::int64_t best = -1;
    for (std::uint32_t c = 0; c < classes; ++c) {
      if (!std::isfinite(step[c])) continue;
      // On equal scores the later class wins. Non-finite scores were passed over above, so one NaN
      // does not spoil a step.
      if (best < 0 || std::strong_order(step[c], step[best]) >= 0) best = c;
    }
    // A step without one finite score fails the whole reading instead of being taken as blank.
    if (best < 0) return fail_with<std::vector<CtcToken>>(kModelOutput);
    const auto cls = static_cast<std::uint32_t>(best);
    if (cls != 0) {
      const float p = std::clamp(step[cls], 0.0f, 1.0f);
      // The same class in a row is one character held over several steps; its token grows and
      // keeps the highest score. Classes 5, 5, 0, 5 give two tokens, at steps [0, 2) and [3, 4).
      if (cls == previous && !tokens.empty()) {
        tokens.back().end = t + 1;
        tokens.back().confidence = std::max(tokens.back().confidence, p);
      } else {
        tokens.push_back({dictionary[cls], t, t + 1, p});
      }
    }
    // Set for blanks too: a blank between two equal classes is what makes a doubled letter two
    // tokens.
    previous = cls;
  }
  return tokens;
}

// `index` serves the hook alone and does not affect the reading. The hook runs on the calling
// thread, which may be one of several readers.
base::Result<RecognisedCrop> recognise_crop(const OcrEngine& engine, const image_codec::DecodedImage& crop,
                                            std::size_t index, const ModelInputHook& seen) {
  const image_codec::DecodedImage source = crop.height <= kEnhancedCropHeight ? enhance_small_crop(crop) : crop;
  const RecognitionInput size = recognition_input(source.width, source.height);
  const image_codec::DecodedImage scaled = image_codec::resize_triangle(source, size.resized_width, kRecognitionHeight);

  const std::size_t plane = std::size_t{kRecognitionHeight} * size.tensor_width;
  // Columns past resized_width stay 0, which is mid-grey on the scale used below.
  std::vector<float> input(plane * 3, 0.0f);
  for (std::uint32_t y = 0; y < kRecognitionHeight; ++y) {
    for (std::uint32_t x = 0; x < size.resized_width; ++x) {
      const std::uint8_t* rgb = &scaled.pixels[(std::size_t(y) * size.resized_width + x) * 3];
      for (int c = 0; c < 3; ++c) {
        // Written plane by plane in the order blue, green, red, as 2 - c reverses the RGB pixel.
        // Samples map from 0..255 to -1..1. Rows advance by tensor_width here but by resized_width
        // in the scaled picture.
        input[c * plane + std::size_t(y) * size.tensor_width + x] = (rgb[2 - c] / 255.0f - 0.5f) * 2.0f;
      }
    }
  }

  auto inputs = engine.rec.input_count();
  if (!inputs || *inputs == 0) return fail_with<RecognisedCrop>(kModelShape);
  auto input_name = engine.rec.input_name(0);
  if (!input_name) return fail_with<RecognisedCrop>(kModelShape);
  auto output_name = engine.rec.output_name(0);
  if (!output_name) return fail_with<RecognisedCrop>(kModelOutput);
  const std::int64_t dims[] = {1, 3, kRecognitionHeight, size.tensor_width};
  // Called before the tensor is built, so the hook sees the input even when the runtime then
  // refuses it.
  if (seen) seen(OcrModel::Recognition, index, dims, input);
  auto tensor = engine.runtime->float_tensor(input, dims);
  if (!tensor) {
    base::log::warn(kLogTarget, "the recogniser input was refused: " + tensor.error());
    return fail_with<RecognisedCrop>(kModelInput);
  }
  auto output = engine.rec.run(*input_name, *tensor, *output_name);
  if (!output) {
    base::log::warn(kLogTarget, "the recogniser failed: " + output.error());
    return fail_with<RecognisedCrop>(kInference);
  }
  auto values = output->float_data();
  if (!values) return fail_with<RecognisedCrop>(kModelOutput);
  auto shape = output->shape();
  if (!shape) return fail_with<RecognisedCrop>(kModelOutput);
  const auto& d = shape->dimensions;
  // The output must be [1, steps, classes]. The bounds come before the casts to 32 bits, which
  // would turn 2^32 + 5 into 5.
  if (d.size() != 3 || d[0] != 1 || d[1] < 0 || d[2] < 0 || d[1] > std::numeric_limits<std::uint32_t>::max() ||
      d[2] > std::numeric_limits<std::uint32_t>::max()) {
    return fail_with<RecognisedCrop>(kModelShape);
  }
  RecognisedCrop read;
  // The full step count, padding included, so a token's position can be set against the whole
  // tensor width. `ratio` tells how much of it is picture.
  read.steps = static_cast<std::uint32_t>(d[1]);
  read.ratio = size.ratio;
  auto tokens = decode_ctc(*values, read.steps, static_cast<std::uint32_t>(d[2]), engine.dictionary, size.ratio);
  if (!tokens) return base::fail(tokens.error());
  read.tokens = std::move(*tokens);
  return read;
}

}  // namespace native_runtime::local_ocr::engine
