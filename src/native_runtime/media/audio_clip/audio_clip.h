#pragma once
// The command `trim_audio`: the span between two times of one audio file
// (at most 100 MiB and 1200 s long) written as "<stem>_clip" beside the
// others in an output folder, first as a stream copy in the input's own
// format, and when that fails as an MP3 re-encode. No progress events. Each
// ffmpeg run and the duration probe are the tracked conversion child while
// they run, so cancel_convert ends them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_input.h"

namespace base {
class Runtime;
}
namespace os {
class Env;
}
namespace native_runtime::dependencies {
class FfmpegLocator;
}

namespace native_runtime::media::audio_clip {

inline constexpr std::string_view kClipInvalidSelection = "audio-clip:invalid-selection";
inline constexpr std::string_view kClipInvalidInput = "audio-clip:invalid-input";
inline constexpr std::string_view kClipInputTooLarge = "audio-clip:input-too-large";
inline constexpr std::string_view kClipAudioTooLong = "audio-clip:audio-too-long";
inline constexpr std::string_view kClipOutputPath = "audio-clip:output-path";
inline constexpr std::string_view kClipFailed = "audio-clip:failed";
inline constexpr std::string_view kClipCancelled = "audio-clip:cancelled";

inline constexpr std::uint64_t kMaxClipInputBytes = 104'857'600;  // 100 MiB
inline constexpr double kMaxClipInputSeconds = 1200;
inline constexpr double kClipEndTolerance = 0.05;

struct AudioClipRequest {
  std::string input_path;
  std::string output_dir;
  double start_time = 0;
  double end_time = 0;
};

// Published ({true, path, none}), or both attempts failed ({false, "", the
// re-encode's last ffmpeg line}).
struct AudioClipResult {
  bool success = false;
  std::string output_path;
  std::optional<std::string> error;
};

// A time as ffmpeg is given it: the shortest decimal that reads back as the
// same double, never with an exponent ("3", "1.5", "0.0000001").
std::string clip_time_text(double seconds);

// ffmpeg's arguments for the stream copy and for the MP3 re-encode.
std::vector<std::string> clip_copy_args(const media::FfmpegInput& input, double start, double length,
                                        const std::string& work);
std::vector<std::string> clip_encode_args(const media::FfmpegInput& input, double start, double length,
                                          const std::string& work);

// "audio-clip:invalid-input", whatever it is given.
std::string audio_clip_invalid_input_error(std::string_view error);

// The command: refused while another conversion runs, else the job under the
// guard, which is released before the answer.
base::Result<AudioClipResult> trim_audio(base::Runtime& runtime, os::Env& env, dependencies::FfmpegLocator& ffmpeg,
                                         const AudioClipRequest& request);

}  // namespace native_runtime::media::audio_clip
