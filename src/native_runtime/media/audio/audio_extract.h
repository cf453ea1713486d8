#pragma once
// The command `extract_audio`: one audio stream of a video re-encoded by
// ffmpeg into an MP3, AAC, WAV, FLAC or Ogg Vorbis file at the medium
// settings, written into a hidden work file and published under
// "<stem>_audio<ext>" (then "_audio_<n>"), never over an existing file. It
// runs under the conversion guard; its ffmpeg and duration probe are the
// tracked conversion child while they run, so cancel_convert ends them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/core/conversion/convert_progress.h"

namespace base {
class Runtime;
}
namespace os {
class Env;
class StagedFile;
}  // namespace os
namespace native_runtime::dependencies {
class FfmpegLocator;
}

namespace native_runtime::media {
struct MediaWorkFile;
}

namespace native_runtime::media::audio {

inline constexpr std::string_view kAudioExtractProgressEvent = "audio-extract-progress";
inline constexpr std::string_view kAudioExtractInvalidTarget = "audio-extract:invalid-target-format";
inline constexpr std::string_view kAudioExtractInvalidTrack = "audio-extract:invalid-track";
inline constexpr std::string_view kAudioExtractCancelled = "audio-extract:cancelled";
inline constexpr std::string_view kAudioExtractFailed = "audio-extract:failed";
inline constexpr std::string_view kAudioExtractNoTrack = "audio-extract:no-audio-track";
inline constexpr std::uint64_t kMaxAudioTrackIndex = 31;

struct AudioExtractRequest {
  std::string input_path;
  std::string output_dir;
  std::string target_format;
  std::optional<std::uint64_t> track_index;
};

// Trimmed and ASCII upper-cased: "MP3", "AAC", "WAV", "FLAC" or "OGG";
// else "audio-extract:invalid-target-format".
base::Result<std::string> normalize_audio_extract_target(std::string_view target);

// One "audio-extract-progress" event, {"progress","status"} in that order,
// the progress held to 0..1; a failure to send is ignored.
void emit_audio_extract_progress(const core::conversion::EmitEvent& emit, std::string_view status, double progress);

// The share of the run that ffmpeg's time `seconds` stands for, out of a
// probed `duration` (0: unknown): 0.05 + min(0.9, max(0, t / d)), else 0.05.
double audio_extract_progress(double seconds, double duration);

// The reader of ffmpeg's progress lines: one "extract" event per line that
// carries a time.
std::function<void(std::string_view)> read_audio_extract_progress(const core::conversion::EmitEvent& emit,
                                                                  double duration);

// Publishes the work file as stem + "_audio" + extension, then stem +
// "_audio_" + n + extension for n = 1 to 9999, in the canonical folder: the
// published path, or "audio-extract:output-path".
base::Result<std::string> publish_extracted_audio(MediaWorkFile& work, const std::filesystem::path& folder,
                                                  std::string_view stem, std::string_view extension);

// The command: the published path, or its error text.
base::Result<std::string> extract_audio(base::Runtime& runtime, os::Env& env, dependencies::FfmpegLocator& ffmpeg,
                                        const core::conversion::EmitEvent& emit, const AudioExtractRequest& request);

}  // namespace native_runtime::media::audio
