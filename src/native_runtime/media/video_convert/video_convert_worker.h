#pragma once
// One file of a batch video conversion: its duration probed, ffmpeg writing
// the result under a hidden name in the output folder while its progress
// lines become "convert-progress" events, and the result published as
// "<stem>_converted<ext>" (then "_converted_<n>") without replacing
// anything. Every child of the worker (probe and conversion) is in the
// video child registry while it runs, so cancel_convert ends it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/core/conversion/convert_progress.h"

namespace os {
class Env;
}
namespace native_runtime::media {
struct MediaWorkFile;
}

namespace native_runtime::media::video_convert {

inline constexpr std::string_view kVideoCancelled = "video-convert:cancelled";
inline constexpr std::string_view kVideoOutputPath = "video-convert:output-path";
inline constexpr std::string_view kVideoFailed = "video-convert:failed";
inline constexpr std::string_view kVideoConvertFailed = "FFmpeg could not convert this video.";
inline constexpr unsigned kVideoWorkFileAttempts = 10'000;

struct VideoConvertWorkerInput {
  std::reference_wrapper<os::Env> env;
  core::conversion::EmitEvent emit;
  std::string file_name;
  std::uint64_t index = 0;  // 0-based; events report index + 1
  std::uint64_t total = 0;
  std::filesystem::path input;       // canonical
  std::filesystem::path ffmpeg;
  std::filesystem::path output_dir;  // canonical
  std::string video_encoder;
  std::string audio_encoder;
  std::string extension;
};

struct VideoConvertWorkerResult {
  std::string file_name;
  std::uint64_t current = 0;
  std::optional<std::string> error;  // none: published
};

base::Result<MediaWorkFile> video_temp_output_path(os::Env& env, const std::filesystem::path& folder,
                                                   std::string_view extension);
std::string video_output_stem(const std::filesystem::path& input);
base::Result<std::string> publish_video_output(MediaWorkFile& work, const std::filesystem::path& folder,
                                               std::string_view stem, std::string_view extension);
std::string video_convert_failure_message(std::string_view stderr_text);

// The reader of one run's progress lines (converting_events of ffmpeg_run.h).
std::function<void(std::string_view)> read_video_convert_progress(const core::conversion::EmitEvent& emit,
                                                                  std::string file_name, std::uint64_t current,
                                                                  std::uint64_t total, double duration);

VideoConvertWorkerResult run_video_convert_worker(const VideoConvertWorkerInput& input);

}  // namespace native_runtime::media::video_convert
