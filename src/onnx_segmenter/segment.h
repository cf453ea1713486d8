#pragma once
// Background segmentation: the installed matting model runs once on a
// 512 x 512 letterboxed copy of the picture (the "dml" provider first, the
// CPU as its fallback), its mask is undone from the letterbox and stretched
// to the preview, a flat backdrop the model missed is keyed out by its border
// colour, and the preview (at most 4096 pixels on its longer side) is written
// as an RGBA PNG whose alpha is the mask. Segmentations run one at a time on
// the session cache's lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "image_codec/image.h"
#include "onnx_segmenter/model_listing.h"
#include "os/env.h"
#include "payload/record.h"
#include "platform/onnx_runtime/loader.h"
#include "platform/onnx_runtime/runtime.h"

namespace base {
class Runtime;
}

namespace onnx_segmenter {

inline constexpr std::uint64_t kMaxSegmentPixels = 120'000'000;
inline constexpr std::uint32_t kDefaultPreviewLimit = 4096;
inline constexpr std::uint32_t kMinPreviewLimit = 512;

// What the segmentation and the export work with besides their arguments.
struct MattingTools {
  os::Env& env;
  // The image work runs as one job on its blocking pool.
  base::Runtime& runtime;
  platform::onnx_runtime::OnnxRuntimeLoader& loader;
  // Decodes a picture file upright, its format from its content; the
  // decoder's message on failure.
  std::function<base::Result<image_codec::DecodedImage>(const std::filesystem::path&)> open_image;
};

struct SegmentRequest {
  std::string input_path;
  std::optional<std::string> model_id;
  std::optional<std::uint32_t> preview_max_size;
  std::uint64_t request_id = 0;
  bool force_cpu = false;
};

struct SegmentResult {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string model_id;
  std::string execution_provider;
  bool used_cpu_fallback = false;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
};

base::Result<SegmentResult> segment_image(MattingTools& tools, const SegmentRequest& request);

// The preview's size for a picture and a limit: the picture's own when its
// longer side fits, else scaled in single precision, each side at least 1.
std::pair<std::uint32_t, std::uint32_t> matting_preview_size(std::uint32_t width, std::uint32_t height,
                                                             std::uint32_t limit);

// The mask a flat backdrop gives when the model's mask `mask` (the preview's
// size, one byte a pixel) found almost nothing: none when the mask is not
// weak, the border is not one flat colour, or the key looks wrong.
std::optional<std::vector<std::uint8_t>> border_colour_key(const image_codec::DecodedImage& preview_rgba,
                                                           const std::vector<std::uint8_t>& mask);

// The session of the last successful attempt, process-wide; its lock is
// held for a whole segmentation.
struct MattingSessionCache {
  std::mutex mutex;
  bool poisoned = false;  // a holder left by an exception
  platform::onnx_runtime::Session session;
  std::string model_id;
  std::string provider;
  // Set once "dml" failed: later segmentations start on the CPU.
  bool cpu_fallback = false;

  // Where the tests step in.
  struct Hooks {
    // Inside an attempt, before the model runs (may wait, or throw).
    std::function<void(std::string_view provider)> before_inference;
    // "dml" builds a CPU session, as a machine with the provider would succeed.
    bool dml_builds_cpu_session = false;
  } hooks;
};
MattingSessionCache& matting_session_cache();
// Drops the cached session (waiting for a running segmentation): a model
// file replaced on disk is opened afresh by the next segmentation.
void forget_matting_session();

}  // namespace onnx_segmenter

template <>
struct payload::RecordTraits<onnx_segmenter::SegmentResult> {
  using T = onnx_segmenter::SegmentResult;
  static constexpr std::string_view name = "SegmentImageResult";
  static constexpr auto fields = std::tuple{payload::field("path", &T::path),
                                            payload::field("width", &T::width),
                                            payload::field("height", &T::height),
                                            payload::field("model_id", &T::model_id),
                                            payload::field("execution_provider", &T::execution_provider),
                                            payload::field("used_cpu_fallback", &T::used_cpu_fallback),
                                            payload::field("source_width", &T::source_width),
                                            payload::field("source_height", &T::source_height)};
};
