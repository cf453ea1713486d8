/*
 * Turns a picture into a preview PNG with a transparent background, by running a matting network
 * and multiplying its mask into the alpha. segment_image settles the model and the size limit,
 * then hands a Job to a blocking task, which decodes the picture and takes the lock of the
 * process-wide session cache. Under that lock an attempt runs on "dml" and, if it fails, once more
 * on "cpu"; the cache remembers the failure, so later requests start on the CPU. The preview is
 * then encoded and written to the private preview folder. Cancellation is polled between steps, so
 * a step under way is finished first.
 */
#include "onnx_segmenter/segment.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <vector>

#include "base/runtime.h"
#include "base/utf8.h"
#include "image_codec/png.h"
#include "image_codec/resize_triangle.h"
#include "onnx_segmenter/models.h"
#include "os/files.h"

namespace onnx_segmenter {

namespace {

namespace fs = std::filesystem;
namespace ort = platform::onnx_runtime;
using image_codec::ColorType;
using image_codec::DecodedImage;

constexpr unsigned kCoveredAbove = 31;
constexpr double kWeakMean = 0.035;
constexpr double kWeakCovered = 0.08;
constexpr unsigned kOpaqueBorderAbove = 244;
constexpr float kLargestBorderSpread = 14.0f;

std::unexpected<std::string> fail_with(std::string_view code) { return base::fail(std::string(code)); }

// Rounded half away from zero, saturated to 32 bits.
std::uint32_t round_to_u32(double value) {
  // Written as a negation so that NaN also gives 0; converting NaN to an integer is undefined.
  if (!(value > 0)) return 0;
  const double rounded = std::round(value);
  // Compared before the cast, because casting a double that is out of range is undefined too.
  if (rounded >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

// Where the mask covers a pixel, and how much of the picture it takes.
struct MaskMeasure {
  double mean = 0;     // sum ÷ (count × 255)
  double covered = 0;  // share of values above 31
};

// Sums in 64-bit integers and divides once at the end. The values 255, 51, 0, 0 give a mean of 306
// ÷ 1020 = 0.3 and a covered share of 2 ÷ 4 = 0.5.
MaskMeasure measure(const std::vector<std::uint8_t>& mask) {
  if (mask.empty()) return {std::nan(""), 0};
  std::uint64_t sum = 0, covered = 0;
  for (std::uint8_t v : mask) {
    sum += v;
    covered += v > kCoveredAbove;
  }
  const double count = double(mask.size());
  return {double(sum) / (count * 255.0), double(covered) / count};
}

// Takes the values over without a copy when they are moved in. There must be width × height of
// them; nothing here checks it.
DecodedImage grey_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> values) {
  DecodedImage image;
  image.width = width;
  image.height = height;
  image.color_type = ColorType::Grey;
  image.depth = 8;
  image.pixels = std::move(values);
  return image;
}

// "1.25s", "830.40ms": a duration as the log line shows it.
std::string duration_text(std::uint64_t millis) {
  char text[32];
  if (millis >= 1000) {
    std::snprintf(text, sizeof text, "%.2fs", double(millis) / 1000.0);
  } else {
    std::snprintf(text, sizeof text, "%.2fms", double(millis));
  }
  return text;
}

ort::SessionSettings settings_for(std::string_view provider, const MattingSessionCache::Hooks& hooks) {
  ort::SessionSettings settings;
  settings.graph_optimization_level = 99;
  settings.cpu_arena = false;
  // The DirectML provider supports neither memory patterns nor parallel execution, so both are
  // switched off. The hook keeps these settings but leaves the provider out, which gives a session
  // without DirectML.
  if (provider == "dml") {
    settings.disable_memory_pattern = true;
    settings.sequential_execution = true;
    if (!hooks.dml_builds_cpu_session) settings.execution_provider = "DML";
  }
  return settings;
}

// The cached session for the row and provider, built when it is another.
base::Result<const ort::Session*> matting_session_for(MattingSessionCache& cache, const ort::OnnxRuntime& runtime,
                                                      const MattingCatalogueEntry& row, const fs::path& model_path,
                                                      std::string_view provider) {
  // Call with the cache's mutex held. The pointer leads into the cache and is good only until the
  // session is replaced or emptied.
  if (cache.session && cache.model_id == row.id && cache.provider == provider) return &cache.session;
  // The old session goes before the new one is opened, so two models are not held at once. With
  // the keys cleared as well, a failed open leaves an empty cache, not one that claims the old
  // model.
  cache.session = ort::Session();
  cache.model_id.clear();
  cache.provider.clear();
  auto session = runtime.open_session(model_path, settings_for(provider, cache.hooks));
  if (!session) return base::fail("matting:" + std::string(provider) + "-init-failed:" + session.error());
  cache.session = std::move(*session);
  cache.model_id = row.id;
  cache.provider = std::string(provider);
  return &cache.session;
}

// What one request carries through its attempts. `row` refers into the static catalogue; `image`
// points at the picture decoded inside segment_image_blocking, so the pointer must not be used
// after that call returns.
struct Job {
  const MattingCatalogueEntry& row;
  fs::path model_path;
  std::uint64_t request_id = 0;
  bool force_cpu = false;
  const DecodedImage* image = nullptr;
  std::uint32_t preview_width = 0;
  std::uint32_t preview_height = 0;
};

// The model's mask for the picture at the preview's size, keyed and applied
// to the preview's alpha: the preview as 8-bit RGBA.
base::Result<DecodedImage> run_matting_model(const ort::Session& session, const ort::OnnxRuntime& runtime,
                                             const Job& job, const MattingSessionCache::Hooks& hooks,
                                             std::string_view provider) {
  const DecodedImage& image = *job.image;
  const std::uint32_t n = job.row.input_size;
  // The longer side is scaled to n, up or down, and the other follows. With n = 512, 1000x500 has
  // f = 0.512 and becomes 512x256. A 5000x2 picture would round to a height of 0, hence the lower
  // bound of 1.
  const double f = double(n) / double(std::max(image.width, image.height));
  const std::uint32_t fw = std::max<std::uint32_t>(std::min(round_to_u32(image.width * f), n), 1);
  const std::uint32_t fh = std::max<std::uint32_t>(std::min(round_to_u32(image.height * f), n), 1);
  const DecodedImage fitted = image_codec::to_rgb8(image_codec::resize_triangle(image, fw, fh));

  // The letterbox: black around the picture, centred, normalised to -1..1
  // as R, G and B planes.
  const std::uint32_t left = (n - fw) / 2, top = (n - fh) / 2;
  const std::size_t plane = std::size_t(n) * n;
  std::vector<float> input(3 * plane, -1.0f);
  for (std::uint32_t y = 0; y < fh; ++y) {
    const std::uint8_t* row = fitted.pixels.data() + std::size_t(y) * fw * 3;
    for (std::uint32_t x = 0; x < fw; ++x) {
      const std::size_t at = std::size_t(top + y) * n + (left + x);
      // Interleaved bytes go to three separate planes: 0 becomes -1 and 255 becomes 1. The fill of
      // -1 above is therefore black, and the border needs no pass of its own.
      for (int c = 0; c < 3; ++c) input[c * plane + at] = (row[x * 3 + c] / 255.0f - 0.5f) * 2.0f;
    }
  }

  auto inputs = session.input_count();
  auto outputs = session.output_count();
  if (!inputs || !outputs || *inputs == 0 || *outputs == 0) return fail_with("matting:model-io-unknown");
  auto input_name = session.input_name(0);
  auto output_name = session.output_name(0);
  if (!input_name || !output_name) return fail_with("matting:model-io-unknown");
  const std::int64_t dims[] = {1, 3, n, n};
  auto tensor = runtime.float_tensor(input, dims);
  if (!tensor) return base::fail("matting:tensor-build-failed:" + tensor.error());
  if (hooks.before_inference) hooks.before_inference(provider);
  auto output = session.run(*input_name, *tensor, *output_name);
  if (!output) return base::fail("matting:inference-failed:" + output.error());
  auto shape = output->shape();
  if (!shape) return base::fail("matting:mask-read-failed:" + shape.error());
  auto values = output->float_data();
  if (!values) return base::fail("matting:mask-read-failed:" + values.error());
  const auto& d = shape->dimensions;
  // The last two dimensions are taken as height and width, so {h, w}, {1, h, w} and {1, 1, h, w}
  // all work. With larger leading dimensions just the first plane is read.
  if (d.size() < 2 || d.size() > 4) return fail_with("matting:mask-shape-unsupported");
  const std::int64_t mh64 = d[d.size() - 2], mw64 = d[d.size() - 1];
  if (mh64 < 1 || mw64 < 1) return fail_with("matting:mask-shape-unsupported");
  const std::uint64_t mw = std::uint64_t(mw64), mh = std::uint64_t(mh64);
  // Dividing the count instead of multiplying mw by mh keeps the test free of overflow. 262,144
  // values at a width of 512 allow a height of up to 512.
  if (mw > std::numeric_limits<std::uint32_t>::max() || mh > std::numeric_limits<std::uint32_t>::max() ||
      values->size() / mw < mh) {
    return fail_with("matting:mask-data-incomplete");
  }
  std::vector<std::uint8_t> raw(mw * mh);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const float x = (*values)[i];
    // NaN and infinities become 0, fully transparent, before lround could meet them; other values
    // are clamped first, so 0.5 gives 128 and 1.7 gives 255.
    raw[i] = std::isfinite(x) ? static_cast<std::uint8_t>(std::lround(std::clamp(x, 0.0f, 1.0f) * 255.0f)) : 0;
  }

  // The crop that undoes the letterbox, stretched to the preview.
  const double sx = double(mw) / n, sy = double(mh) / n;
  // The mask may differ in size from the input, so the letterbox offsets are scaled. For 1000x500
  // at n = 512, top is 128 and fh 256; a 256x256 mask has sy = 0.5, giving y0 = 64 and ch = 128.
  const std::uint64_t x0 = std::min<std::uint64_t>(round_to_u32(left * sx), mw - 1);
  const std::uint64_t y0 = std::min<std::uint64_t>(round_to_u32(top * sy), mh - 1);
  // At least one pixel, and never past the mask's edge: rounding offset and size separately could
  // otherwise overrun raw in the copy below.
  const std::uint64_t cw = std::min<std::uint64_t>(std::max<std::uint32_t>(round_to_u32(sx * fw), 1), mw - x0);
  const std::uint64_t ch = std::min<std::uint64_t>(std::max<std::uint32_t>(round_to_u32(fh * sy), 1), mh - y0);
  std::vector<std::uint8_t> crop(cw * ch);
  for (std::uint64_t y = 0; y < ch; ++y) {
    std::copy_n(raw.begin() + (y0 + y) * mw + x0, cw, crop.begin() + y * cw);
  }
  DecodedImage mask = image_codec::resize_triangle(
      grey_image(std::uint32_t(cw), std::uint32_t(ch), std::move(crop)), job.preview_width, job.preview_height);

  // The preview comes from the full picture, not from the small model input, so only the mask is
  // limited to the model's resolution.
  DecodedImage preview =
      image_codec::to_rgba8(image_codec::resize_triangle(image, job.preview_width, job.preview_height));
  // The key replaces the mask only when the model found next to nothing; it has the same number of
  // values, which the loop below needs.
  if (auto keyed = border_colour_key(preview, mask.pixels)) mask.pixels = std::move(*keyed);
  for (std::size_t i = 0; i < mask.pixels.size(); ++i) {
    std::uint8_t& alpha = preview.pixels[i * 4 + 3];
    // Adding 127 rounds the division to the nearest value. An opaque pixel takes the mask's value
    // unchanged, and a transparent one stays transparent.
    alpha = static_cast<std::uint8_t>((unsigned(mask.pixels[i]) * alpha + 127) / 255);
  }
  return preview;
}

// Turns exceptions into an error text, so that segment_with_fallback can still try the CPU. Cancel
// errors pass through without a prefix, because the caller recognises them by comparing the exact
// text.
base::Result<DecodedImage> run_matting_attempt(MattingSessionCache& cache, const ort::OnnxRuntime& runtime,
                                               const Job& job, std::string_view provider) {
  try {
    if (auto checked = check_matting_cancelled(job.request_id); !checked) return base::fail(checked.error());
    auto session = matting_session_for(cache, runtime, job.row, job.model_path, provider);
    if (!session) return base::fail(session.error());
    // Opening a session can take long, so a cancel that came meanwhile is honoured before
    // inference starts.
    if (auto checked = check_matting_cancelled(job.request_id); !checked) return base::fail(checked.error());
    auto preview = run_matting_model(**session, runtime, job, cache.hooks, provider);
    if (!preview) return preview;
    if (auto checked = check_matting_cancelled(job.request_id); !checked) return base::fail(checked.error());
    return preview;
  } catch (...) {
    return base::fail("matting:" + std::string(provider) + "-panicked");
  }
}

void empty_cache(MattingSessionCache& cache) {
  cache.session = ort::Session();
  cache.model_id.clear();
  cache.provider.clear();
}

// `used_cpu_fallback` tells of a CPU run that followed a failure, now or in an earlier request; a
// CPU run the caller forced reports false.
struct Segmented {
  DecodedImage preview;
  std::string provider;
  bool used_cpu_fallback = false;
};

base::Result<Segmented> segment_with_fallback(MattingSessionCache& cache, const ort::OnnxRuntime& runtime,
                                              const Job& job) {
  const bool use_cpu = job.force_cpu || cache.cpu_fallback;
  const std::string first = use_cpu ? "cpu" : "dml";
  auto attempt = run_matting_attempt(cache, runtime, job, first);
  if (attempt) return Segmented{std::move(*attempt), first, job.force_cpu ? false : cache.cpu_fallback};
  // A cancel is not a backend failure: the session stays cached for the next request and no second
  // attempt is made.
  if (attempt.error() == kCancelled) return base::fail(attempt.error());
  // Whatever failed may have left the session unusable, so the next attempt has to build its own.
  empty_cache(cache);
  if (use_cpu) return base::fail("matting:cpu-failed:" + attempt.error());
  // Set before the retry, so later requests skip "dml" even if the CPU attempt fails or is
  // cancelled.
  cache.cpu_fallback = true;
  auto retry = run_matting_attempt(cache, runtime, job, "cpu");
  if (retry) return Segmented{std::move(*retry), "cpu", true};
  if (retry.error() == kCancelled) return base::fail(retry.error());
  empty_cache(cache);
  return base::fail("matting:backends-failed:gpu=[" + attempt.error() + "];cpu=[" + retry.error() + "]");
}

// Marks the cache when its holder leaves by an exception.
class PoisonOnUnwind {
 public:
  // Remembers how many exceptions were in flight at the start. Comparing with that count, and not
  // with zero, keeps the test right when the guard is made during another unwinding.
  explicit PoisonOnUnwind(MattingSessionCache& cache) : cache_(cache), exceptions_(std::uncaught_exceptions()) {}
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > exceptions_) cache_.poisoned = true;
  }

 private:
  MattingSessionCache& cache_;
  int exceptions_;
};

struct BlockingOutcome {
  Segmented segmented;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
};

// Decodes before taking the lock, so several requests can open pictures at once while inference
// runs one at a time. `job` is its own copy, completed here with the image and the preview size.
base::Result<BlockingOutcome> segment_image_blocking(MattingTools& tools, const ort::OnnxRuntime& runtime,
                                                     const fs::path& input, Job job, std::uint32_t limit) {
  auto opened = tools.open_image(input);
  if (!opened) return base::fail("matting:image-open-failed:" + opened.error());
  const DecodedImage& image = *opened;
  // Widened to 64 bits before multiplying, as 70000x70000 would wrap in 32. The zero test also
  // keeps the scale in run_matting_model from dividing by 0.
  if (image.width == 0 || image.height == 0 || std::uint64_t(image.width) * image.height > kMaxSegmentPixels) {
    return fail_with("matting:image-too-large");
  }
  if (auto checked = check_matting_cancelled(job.request_id); !checked) return base::fail(checked.error());
  std::tie(job.preview_width, job.preview_height) = matting_preview_size(image.width, image.height, limit);
  job.image = &image;

  MattingSessionCache& cache = matting_session_cache();
  std::lock_guard lock(cache.mutex);
  // After a holder left by an exception the session is not reused: it is dropped, the CPU is
  // preferred from then on, and the mark is cleared so this happens once per incident.
  if (cache.poisoned) {
    empty_cache(cache);
    cache.cpu_fallback = true;
    cache.poisoned = false;
  }
  // Declared after the lock, so it is destroyed first and sets the mark while the mutex is still
  // held.
  PoisonOnUnwind guard(cache);
  auto segmented = segment_with_fallback(cache, runtime, job);
  if (!segmented) return base::fail(segmented.error());
  return BlockingOutcome{std::move(*segmented), image.width, image.height};
}

// The preview written whole, or nothing left of it.
base::Status write_preview(os::Env& env, const fs::path& dir, const std::string& name,
                           const std::vector<std::uint8_t>& png) {
  auto folder = env.open_folder(dir, {.follow = os::Follow::No});
  if (!folder) return base::fail(folder.error().text());
  auto file = (*folder)->open_for_writing(name, 0600, true);
  if (!file) return base::fail(file.error().text());
  auto written = os::write_all(**file, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  // Closed explicitly because some write errors show only then. The file is closed before the
  // removal, and a write error takes precedence in the report.
  auto closed = (*file)->close();
  if (!written || !closed) {
    base::ignore_result((*folder)->remove(name), "the write failure is reported; a half preview must not stay");
    return base::fail(!written ? written.error().text() : closed.error().text());
  }
  return base::ok();
}

}  // namespace

MattingSessionCache& matting_session_cache() {
  static MattingSessionCache* cache = new MattingSessionCache;  // process-wide, never destroyed
  return *cache;
}

// Waits for a running segmentation, which holds the same mutex. The preference for the CPU is
// kept; only the session and its keys go.
void forget_matting_session() {
  MattingSessionCache& cache = matting_session_cache();
  std::lock_guard lock(cache.mutex);
  empty_cache(cache);
}

std::pair<std::uint32_t, std::uint32_t> matting_preview_size(std::uint32_t width, std::uint32_t height,
                                                             std::uint32_t limit) {
  const std::uint32_t longer = std::max(width, height);
  // Pictures are never enlarged. With a limit of 1000, 4000x3000 has s = 0.25 and becomes
  // 1000x750, while 5000x1 keeps a height of 1 instead of rounding to 0.
  if (longer <= limit) return {width, height};
  const float s = float(limit) / float(longer);
  auto side = [s](std::uint32_t v) { return std::max<std::uint32_t>(round_to_u32(double(float(v) * s)), 1); };
  return {side(width), side(height)};
}

// Builds a mask from each pixel's distance to the average border colour, for pictures on an even
// background. None means the model's mask stays. `mask` must hold one value per preview pixel.
std::optional<std::vector<std::uint8_t>> border_colour_key(const DecodedImage& preview,
                                                           const std::vector<std::uint8_t>& mask) {
  const std::uint32_t pw = preview.width, ph = preview.height;
  const MaskMeasure model = measure(mask);
  // Both measures must be low. The negated comparison lets the NaN mean of an empty mask count as
  // weak.
  const bool weak = !(model.mean >= kWeakMean) && model.covered < kWeakCovered;
  if (!weak || pw <= 2 || ph <= 2) return std::nullopt;

  // 640x480 gives a band of 480 / 64 = 7 pixels, and a border of 640·480 − 626·466 = 15,484. The
  // subtraction saturates so that a picture narrower than two bands has no interior instead of a
  // wrapped one.
  const std::uint32_t band = std::clamp<std::uint32_t>(std::min(pw, ph) / 64, 1, 16);
  auto saturating = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
  const std::uint64_t border =
      std::uint64_t(pw) * ph - saturating(pw, 2 * band) * saturating(ph, 2 * band);
  double sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
  std::uint64_t samples = 0;
  for (std::uint32_t y = 0; y < ph; ++y) {
    for (std::uint32_t x = 0; x < pw; ++x) {
      const bool edge = x < band || x >= pw - band || y < band || y >= ph - band;
      if (!edge) continue;
      const std::uint8_t* p = &preview.pixels[(std::size_t(y) * pw + x) * 4];
      if (p[3] <= kOpaqueBorderAbove) continue;
      ++samples;
      for (int c = 0; c < 3; ++c) {
        sum[c] += p[c];
        squares[c] += double(p[c]) * p[c];
      }
    }
  }
  // At least half of the border must be opaque enough to sample, so 7,742 pixels in the example
  // above; otherwise the average would rest on too little.
  if (samples < (border < 9 ? 8 : border) / 2 || samples == 0) return std::nullopt;
  double mean[3], variance = 0;
  for (int c = 0; c < 3; ++c) {
    mean[c] = sum[c] / double(samples);
    // Mean of squares minus squared mean; rounding can bring it just under 0, and the square root
    // would then be NaN.
    variance += std::max(squares[c] / double(samples) - mean[c] * mean[c], 0.0);
  }
  const float spread = float(std::sqrt(variance / 3.0));
  if (spread > kLargestBorderSpread) return std::nullopt;
  // Distances up to low are background, from high on foreground. A spread of 0 gives 10 and 38, a
  // spread of 14 gives 30 and 72, so range stays positive and the division below is sound.
  const float low = std::clamp(1.5f * spread + 10.0f, 10.0f, 30.0f);
  const float high = std::clamp(28.0f + low + spread, 36.0f, 72.0f);
  const float range = high - low;

  std::vector<std::uint8_t> key(mask.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    const std::uint8_t* p = &preview.pixels[i * 4];
    // A pixel that is already transparent keeps the 0 the vector was filled with; its colour means
    // nothing.
    if (p[3] == 0) continue;
    float distance = 0;
    for (int c = 0; c < 3; ++c) {
      const float delta = float(p[c]) - float(mean[c]);
      distance += delta * delta;
    }
    const float t = std::clamp((std::sqrt(distance) - low) / range, 0.0f, 1.0f);
    // A smooth step in place of a hard edge: at spread 0 a distance of 24 gives t = 0.5 and a key
    // of 128.
    key[i] = static_cast<std::uint8_t>(std::clamp(std::lround((3.0f - 2.0f * t) * t * t * 255.0f), 0L, 255L));
  }
  const MaskMeasure keyed = measure(key);
  // The key must cover neither almost nothing nor almost everything, and must clearly beat the
  // model. A model mean of 0.02 asks for at least max(0.035, 0.05) = 0.05.
  const bool plausible = keyed.covered >= 0.005 && keyed.covered <= 0.92 && keyed.mean <= 0.9 &&
                         keyed.mean >= std::max(model.mean + 0.015, 2.5 * model.mean);
  if (!plausible) return std::nullopt;
  return key;
}

base::Result<SegmentResult> segment_image(MattingTools& tools, const SegmentRequest& request) {
  auto begun = begin_matting_request(request.request_id);
  if (!begun) return base::fail(begun.error());
  // Releases the request's mark on every way out, errors and exceptions included. It is set up
  // only after a successful begin.
  struct Finish {
    std::uint64_t id;
    ~Finish() { finish_matting_request(id); }
  } finish{request.request_id};

  os::Env& env = tools.env;
  std::optional<std::string> chosen = request.model_id;
  // The request's model comes first, then the saved one, then the first installed. A requested or
  // saved model whose file is missing fails below; it does not give way to the next choice.
  if (!chosen) chosen = read_current_matting_model(env);
  if (!chosen) {
    if (const auto* first = first_installed_matting_model(env)) chosen = first->id;
  }
  if (!chosen) return fail_with(kModelNotInstalled);
  auto row = matting_model_by_id(*chosen);
  if (!row) return base::fail(row.error());
  auto model_path = installed_matting_model_path(env, **row);
  if (!model_path) return base::fail(model_path.error());
  if (!*model_path) return fail_with(kModelNotInstalled);

  const std::uint64_t started = env.monotonic_millis();
  const std::uint32_t limit = request.preview_max_size
                                  ? std::clamp(*request.preview_max_size, kMinPreviewLimit, kDefaultPreviewLimit)
                                  : kDefaultPreviewLimit;
  auto runtime = tools.loader.runtime();
  if (!runtime) return base::fail("matting:" + runtime.error());
  if (auto checked = check_matting_cancelled(request.request_id); !checked) return base::fail(checked.error());

  Job job{**row, **model_path, request.request_id, request.force_cpu};
  const fs::path input{request.input_path};
  // The captures by reference hold because join() waits for the task before these locals go away.
  // The outer result tells of the task itself, the inner one of the segmentation.
  auto blocking = tools.runtime
                      .spawn_blocking([&tools, &runtime, &input, job, limit] {
                        return segment_image_blocking(tools, **runtime, input, job, limit);
                      })
                      .join();
  if (!blocking) return base::fail("matting:segment-spawn-failed:" + blocking.error().text());
  if (!*blocking) return base::fail(blocking->error());
  BlockingOutcome& outcome = **blocking;
  if (auto checked = check_matting_cancelled(request.request_id); !checked) return base::fail(checked.error());

  const DecodedImage& preview = outcome.segmented.preview;
  auto png = image_codec::encode_png(preview, image_codec::PngCompression::Fast);
  if (!png) return base::fail("matting:png-encode-failed:" + png.error());
  if (auto checked = check_matting_cancelled(request.request_id); !checked) return base::fail(checked.error());

  const fs::path dir = matting_preview_dir(env);
  if (auto made = ensure_matting_preview_dir(env, dir); !made) {
    return base::fail("matting:preview-dir-failed:" + made.error());
  }
  // Process and request number keep previews of different processes and requests apart. The prefix
  // and ".png" must match what discard_matting_preview accepts.
  const std::string name =
      std::string(kPreviewPrefix) + std::to_string(::getpid()) + "-" + std::to_string(request.request_id) + ".png";
  if (auto written = write_preview(env, dir, name, *png); !written) {
    return base::fail("matting:preview-write-failed:" + written.error());
  }
  // The last look at the cancel: the caller gets no path after a cancel, so nobody would discard
  // the file later.
  if (auto checked = check_matting_cancelled(request.request_id); !checked) {
    base::ignore_result(env.remove(dir / name), "the cancel is the answer; a preview left over is only a file");
    return base::fail(checked.error());
  }

  const std::string line = "[matting] preview " + std::to_string(preview.width) + "x" +
                           std::to_string(preview.height) + " with " + (*row)->id + " (" +
                           outcome.segmented.provider + ") in " + duration_text(env.monotonic_millis() - started) +
                           "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);

  // The path is made valid UTF-8 for the result, since a file name on Linux may hold other bytes.
  return SegmentResult{base::utf8_lossy((dir / name).native()),
                       preview.width,
                       preview.height,
                       (*row)->id,
                       outcome.segmented.provider,
                       outcome.segmented.used_cpu_fallback,
                       outcome.source_width,
                       outcome.source_height};
}

}  // namespace onnx_segmenter
