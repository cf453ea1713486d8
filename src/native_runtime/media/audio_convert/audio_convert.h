#pragma once
// The command `convert_audio_batch`: 1 to 100 audio files converted one after
// the other into MP3, AAC, WAV, OGG, FLAC or ALAC at a low, medium or high
// quality, each by one ffmpeg run into a hidden work file published under
// the input's stem without replacing anything. A failed file is counted and
// described; only a cancel ends the batch early. Each ffmpeg run and each
// duration probe is the tracked conversion child while it runs.
#include <cstdint>
#include <functional>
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

namespace native_runtime::media::audio_convert {

inline constexpr std::string_view kAudioConvertCancelled = "audio-convert:cancelled";
inline constexpr std::string_view kAudioConvertInvalidTarget = "audio-convert:invalid-target-format";
inline constexpr std::string_view kAudioConvertFailed = "audio-convert:failed";

struct AudioConvertRequest {
  std::vector<std::string> input_paths;
  std::string output_dir;
  std::string target_format;
  std::optional<std::string> quality;
};

struct AudioConvertBatchResult {
  std::uint64_t success_count = 0;
  std::uint64_t fail_count = 0;
  std::string output_dir;                 // as sent
  std::vector<std::string> output_paths;  // the folder as sent joined with each published name
  std::vector<std::string> errors;        // "<file name>: <error>"
};

// ffmpeg's arguments for one file: the encoder table's, with "-vn" after
// them for AAC, ALAC and OGG, whose containers refuse or would re-encode a
// cover picture as a video stream.
std::vector<std::string> audio_convert_args(const media::FfmpegInput& input, const std::string& target,
                                            const std::string& quality, const std::string& work);

// The reader of one run's progress lines: a "converting" event for every
// line that carries a time, its share held to 0..0.99 (0 without a
// duration).
std::function<void(std::string_view)> forward_ffmpeg_progress(const core::conversion::EmitEvent& emit,
                                                              std::string file_name, std::uint64_t current,
                                                              std::uint64_t total, double duration);

// The job once the guard is held.
base::Result<AudioConvertBatchResult> run_audio_convert_batch(os::Env& env, dependencies::FfmpegLocator& ffmpeg,
                                                              const core::conversion::EmitEvent& emit,
                                                              const AudioConvertRequest& request);

// The command: refused while another conversion runs, else the job under the
// guard, which is released before the answer.
base::Result<AudioConvertBatchResult> convert_audio_batch(base::Runtime& runtime, os::Env& env,
                                                          dependencies::FfmpegLocator& ffmpeg,
                                                          const core::conversion::EmitEvent& emit,
                                                          const AudioConvertRequest& request);

}  // namespace native_runtime::media::audio_convert

template <>
struct payload::RecordTraits<native_runtime::media::audio_convert::AudioConvertBatchResult> {
  using T = native_runtime::media::audio_convert::AudioConvertBatchResult;
  static constexpr std::string_view name = "AudioBatchResult";
  static constexpr auto fields =
      std::tuple{payload::field("success_count", &T::success_count), payload::field("fail_count", &T::fail_count),
                 payload::field("output_dir", &T::output_dir), payload::field("output_paths", &T::output_paths),
                 payload::field("errors", &T::errors)};
};
