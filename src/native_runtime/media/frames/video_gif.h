#pragma once
// The command `extract_video_gif`: up to 30 seconds of a video as an
// animated GIF at a chosen frame rate, width limit and quality preset, made
// by one ffmpeg run with a palette filter graph and published under
// "<stem>_clip_<start>-<end>ms" (then "_1" ...), never over an existing
// file. Under the conversion guard; ffmpeg and the duration probe are the
// tracked conversion child while they run, so cancel_convert ends them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/conversion/convert_progress.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_input.h"
#include "payload/record.h"

namespace base {
class Runtime;
}
namespace os {
class Env;
}
namespace native_runtime::dependencies {
class FfmpegLocator;
}
namespace native_runtime::media {
struct MediaWorkFile;
}

namespace native_runtime::media::frames {

inline constexpr std::string_view kVideoGifProgressEvent = "video-gif-progress";
inline constexpr std::string_view kGifInvalidRange = "video-gif:invalid-range";
inline constexpr std::string_view kGifInvalidSettings = "video-gif:invalid-settings";
inline constexpr std::string_view kGifInvalidQuality = "video-gif:invalid-quality";
inline constexpr std::string_view kGifOutOfRange = "video-gif:timestamp-out-of-range";
inline constexpr std::string_view kGifEngineFailed = "video-gif:engine-failed";
inline constexpr std::string_view kGifCancelled = "video-gif:cancelled";
inline constexpr std::string_view kGifOutputTooLarge = "video-gif:output-too-large";
inline constexpr std::string_view kGifOutputPath = "video-gif:output-path";

inline constexpr std::uint64_t kMaxGifEndMillis = 86'400'000;
inline constexpr std::uint64_t kMaxGifSpanMillis = 30'000;
inline constexpr std::uint32_t kDefaultGifFrameRate = 12;
inline constexpr std::uint32_t kDefaultGifWidth = 640;
inline constexpr std::uint64_t kMaxGifOutputBytes = 524'288'000;  // 500 MiB

struct GifPreset {
  std::string_view name;
  unsigned colours;
  std::string_view dither;
};

struct VideoGifRequest {
  std::string input_path;
  std::string output_dir;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::optional<std::uint32_t> frame_rate;
  std::optional<std::uint32_t> width;
  std::optional<std::string> quality;
  // The largest GIF published (tests lower it).
  std::uint64_t max_output_bytes = kMaxGifOutputBytes;
};

struct VideoGifOutcome {
  std::string output_path;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::uint64_t duration_ms = 0;
  std::uint32_t frame_rate = 0;
  std::uint32_t width = 0;
  std::string quality;
  std::uint64_t output_size = 0;
};

// "balanced", the preset of a request without one.
std::string default_gif_quality();

// The preset named by `quality` after trimming and ASCII lower-casing; else
// "video-gif:invalid-quality".
base::Result<GifPreset> gif_preset(std::string_view quality);

// fps, Lanczos scaling to at most `width` (never wider than the source, an
// even height), and a palette made from the changing parts applied with
// the preset's dither to the changed rectangles.
std::string gif_filter_text(std::uint32_t frame_rate, std::uint32_t width, const GifPreset& preset);

// ffmpeg's 20 arguments.
std::vector<std::string> video_gif_args(const FfmpegInput& input, std::uint64_t start_ms, std::uint64_t end_ms,
                                        const std::string& filter, const std::filesystem::path& work);

// Publishes under stem + "_clip_" + start + "-" + end + "ms" (+ "_<n>") +
// ".gif": the published path, or "video-gif:output-path".
base::Result<std::string> publish_gif_output(MediaWorkFile& work, const std::filesystem::path& folder,
                                             std::string_view stem, std::uint64_t start_ms, std::uint64_t end_ms);

base::Result<VideoGifOutcome> extract_video_gif(base::Runtime& runtime, os::Env& env,
                                                dependencies::FfmpegLocator& ffmpeg,
                                                const core::conversion::EmitEvent& emit,
                                                const VideoGifRequest& request);

}  // namespace native_runtime::media::frames

template <>
struct payload::RecordTraits<native_runtime::media::frames::VideoGifOutcome> {
  using T = native_runtime::media::frames::VideoGifOutcome;
  static constexpr std::string_view name = "VideoGifResult";
  static constexpr auto fields =
      std::tuple{payload::field("output_path", &T::output_path), payload::field("start_ms", &T::start_ms),
                 payload::field("end_ms", &T::end_ms),           payload::field("duration_ms", &T::duration_ms),
                 payload::field("frame_rate", &T::frame_rate),   payload::field("width", &T::width),
                 payload::field("quality", &T::quality),         payload::field("output_size", &T::output_size)};
};
