/*
 * Recolours the pixels of a picture that lie close to a source colour and writes the outcome as a
 * new file. The request is checked and the picture decoded to 8-bit RGBA, then two passes run over
 * the pixels: the first records a mask and a weight from the Lab distance, the second blends the
 * marked pixels towards the target. Between them the smart option cuts the mask down to the region
 * around the seed. That cut leaves the weights as they are, so the mask alone decides what
 * changes.
 */
#include "native_runtime/image/color_replace.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "image_codec/image.h"
#include "native_runtime/image/outputs/edited_output.h"
#include "native_runtime/image/image_input.h"
#include "native_runtime/image/outputs/output_folder.h"

namespace native_runtime::image {

namespace {

namespace codec = image_codec;

constexpr std::string_view kArea = "color-replace";
constexpr std::uint64_t kCancelStride = 4096;
constexpr std::uint32_t kWhiteBackground = 0x00FFFFFF;

base::Result<ColorReplaceResult> refuse(std::string_view code) {
  return base::fail(std::string(kArea) + ":" + std::string(code));
}

// Works on the stored channel values without linearising them. The weights sum to 1, so the result
// stays on the 0 to 255 scale and can be added to a channel as an offset.
float luminance(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// Cube root with a straight line near black; the two pieces meet at the switch, where both give
// about 0.2069.
float lab_f(float q) { return q > 0.008856f ? std::cbrt(q) : 7.787f * q + 0.13793103f; }

// NaN fails both comparisons, so it counts as out of range.
bool in_range(float value, float low, float high) { return value >= low && value <= high; }

class Job {
 public:
  explicit Job(const ColorReplaceJob& job) : job_(job) {}

  bool cancelled() const { return job_.cancel && job_.cancel->load(); }
  base::Status check_cancel() const {
    if (cancelled()) return base::fail(std::string(kOperationCancelled));
    return base::ok();
  }
  void emit(std::string_view phase, double percent, std::uint64_t processed, std::uint64_t total) const {
    emit_tool_operation_progress(job_.progress, phase, percent, processed, total);
  }

 private:
  // Held by reference, so the request has to outlive this object.
  const ColorReplaceJob& job_;
};

// The matching pixels 8-connected to the seed, or none when the seed does not match.
base::Status keep_seed_region(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                              std::uint64_t seed, const Job& job) {
  std::vector<std::uint8_t> region(mask.size(), 0);
  // A seed that does not match leaves the region empty, so the mask is cleared and no pixel
  // changes.
  if (mask[seed]) {
    std::deque<std::uint64_t> queue;
    region[seed] = 1;
    queue.push_back(seed);
    std::uint64_t taken = 0;
    while (!queue.empty()) {
      const std::uint64_t k = queue.front();
      queue.pop_front();
      if (++taken % kCancelStride == 0) {
        if (auto ok = job.check_cancel(); !ok) return ok;
      }
      const std::int64_t x = static_cast<std::int64_t>(k % width);
      const std::int64_t y = static_cast<std::int64_t>(k / width);
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          // Signed, so that a step off the left or top edge gives -1 and is caught. Without the
          // column test a neighbour would wrap onto the adjacent row.
          const std::int64_t nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
          const std::uint64_t n = static_cast<std::uint64_t>(ny) * width + static_cast<std::uint64_t>(nx);
          if (mask[n] && !region[n]) {
            // Marked when queued, not when taken, so that no pixel enters the queue twice.
            region[n] = 1;
            queue.push_back(n);
          }
        }
      }
    }
  }
  mask = std::move(region);
  return base::ok();
}

}  // namespace

LinearTable srgb_linear_table() {
  LinearTable table{};
  for (int v = 0; v < 256; ++v) {
    const float c = static_cast<float>(v) / 255.0f;
    // Channel value 10 (0.0392) takes the linear branch, 11 (0.0431) the power branch.
    table[v] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  }
  return table;
}

std::array<float, 3> srgb_to_lab(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8, const LinearTable& table) {
  const float r = table[r8], g = table[g8], b = table[b8];
  // The divisors here and for z are the white point, so white gives about 1 on all three axes and
  // ends near L 100 with a and b near 0.
  const float x = (0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / 0.95047f;
  const float y = 0.2126729f * r + 0.7151522f * g + 0.072175f * b;
  const float z = (0.0193339f * r + 0.119192f * g + 0.9503041f * b) / 1.08883f;
  const float fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

std::optional<float> color_match_weight(float distance, float threshold, float softness) {
  if (distance > threshold) return std::nullopt;
  if (softness <= 0.0f) return 1.0f;
  // Threshold 20 with softness 50 gives a band of 10 and full weight up to distance 10; at
  // distance 15, t is 0.5 and the weight 0.5.
  const float band = std::max(softness * threshold / 100.0f, 0.25f);
  const float inner = std::max(threshold - band, 0.0f);
  if (distance <= inner) return 1.0f;
  const float t = std::clamp((threshold - distance) / band, 0.0f, 1.0f);
  const float w = t * t * (3.0f - 2.0f * t);
  // At exactly the threshold the soft weight is 0, so the pixel counts as no match. With softness
  // 0 the same distance matches fully.
  if (w <= 0.0f) return std::nullopt;
  return w;
}

base::Result<ColorReplaceResult> replace_image_color(const ColorReplaceJob& request) {
  const Job job(request);
  auto input = inspect_input_image(request.env, request.input_path);
  if (!input) return refuse("invalid-input");
  auto folder = ensure_image_output_dir(request.env, request.output_dir);
  if (!folder) return refuse("output-dir");
  const auto format = parse_edited_image_format(request.format);
  if (!format) return refuse("unsupported-format");
  // The size checks also guard the indexing of both colours below.
  if (request.source_rgb.size() != 3 || request.target_rgb.size() != 3 || !in_range(request.threshold, 0, 100) ||
      !in_range(request.softness, 0, 100) || request.jpeg_quality < 1 || request.jpeg_quality > 100) {
    return refuse("invalid-options");
  }
  auto decoded = open_image_file(request.env, input->path);
  if (!decoded) return refuse("decode-failed");
  // Both passes step through the pixels four bytes at a time, so other layouts have to be
  // converted first.
  codec::DecodedImage image = codec::to_rgba8(std::move(*decoded));
  const std::uint32_t width = image.width, height = image.height;
  // The bounds are known only after decoding. The seed is checked even when smart is off.
  if (request.seed_x >= width || request.seed_y >= height) return refuse("invalid-seed");

  const std::uint64_t n = std::uint64_t(width) * height;
  const LinearTable table = srgb_linear_table();
  const auto& src = request.source_rgb;
  const auto source_lab = srgb_to_lab(src[0], src[1], src[2], table);
  std::vector<std::uint8_t> mask(n, 0);
  std::vector<float> weights(n, 0.0f);
  // At least 1, as k % step would otherwise divide by zero for pictures under 100 pixels.
  const std::uint64_t step = std::max<std::uint64_t>(n / 100, 1);
  job.emit("analyze", 0, 0, n);

  std::uint8_t* pixels = image.pixels.data();
  for (std::uint64_t k = 0; k < n; ++k) {
    if (k % kCancelStride == 0) {
      if (auto ok = job.check_cancel(); !ok) return std::unexpected(ok.error());
    }
    const std::uint8_t* px = pixels + 4 * k;
    // Fully transparent pixels stay unmarked: they keep their stored colour, and the seed region
    // cannot spread through them.
    if (px[3] == 0) continue;
    const auto lab = srgb_to_lab(px[0], px[1], px[2], table);
    const float dl = lab[0] - source_lab[0], da = lab[1] - source_lab[1], db = lab[2] - source_lab[2];
    const float distance = std::sqrt(dl * dl + da * da + db * db);
    if (const auto weight = color_match_weight(distance, request.threshold, request.softness)) {
      mask[k] = 1;
      weights[k] = *weight;
    }
    if (k % step == 0) job.emit("analyze", 45.0 * double(k) / double(n), k, n);
  }

  if (request.smart) {
    const std::uint64_t seed = std::uint64_t(request.seed_y) * width + request.seed_x;
    if (auto ok = keep_seed_region(mask, width, height, seed, job); !ok) return std::unexpected(ok.error());
  }

  job.emit("replace", 55, 0, n);
  const auto& target = request.target_rgb;
  const float source_y = luminance(src[0], src[1], src[2]);
  std::uint64_t changed = 0;
  for (std::uint64_t k = 0; k < n; ++k) {
    if (k % kCancelStride == 0) {
      if (auto ok = job.check_cancel(); !ok) return std::unexpected(ok.error());
    }
    if (!mask[k]) continue;
    std::uint8_t* px = pixels + 4 * k;
    // With source grey 100 and a pixel of grey 120 the offset is 20, so a target channel of 50
    // becomes 70 at full weight.
    const float offset = request.preserve_luminance ? luminance(px[0], px[1], px[2]) - source_y : 0.0f;
    const float w = weights[k];
    // Only the colour channels move; alpha stays as decoded.
    for (int c = 0; c < 3; ++c) {
      const float value = static_cast<float>(px[c]);
      const float moved = std::round(value + (static_cast<float>(target[c]) + offset - value) * w);
      // The offset can push a channel out of range, such as 250 + 20, so it is clamped before the
      // narrowing cast.
      px[c] = static_cast<std::uint8_t>(std::clamp(moved, 0.0f, 255.0f));
    }
    // Counts marked pixels, including those whose rounded value comes out the same.
    ++changed;
    if (k % step == 0) job.emit("replace", 55.0 + 40.0 * double(k) / double(n), k, n);
  }
  mask = {};
  weights = {};

  auto written = write_edited_image(EditedImageWrite{request.env, kArea, *folder, request.output_name, *format,
                                                     request.jpeg_quality, kWhiteBackground,
                                                     [&](bool after_encoding) -> base::Status {
                                                       // Cancellation is checked at every call, but the 96
                                                       // percent event goes out only for a call made before
                                                       // encoding.
                                                       if (auto ok = job.check_cancel(); !ok) return ok;
                                                       if (!after_encoding) job.emit("write", 96, n, n);
                                                       return base::ok();
                                                     }},
                                    image);
  if (!written) return std::unexpected(written.error());
  job.emit("complete", 100, n, n);
  return ColorReplaceResult{std::move(written->output_path), width,  height, written->bytes,
                            std::string(written->format),    changed};
}

}  // namespace native_runtime::image
