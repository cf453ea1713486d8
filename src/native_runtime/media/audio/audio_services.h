#pragma once
// What the audio commands share: the encoder and options for a target and a
// quality, the quality setting, the check of a list of audio inputs, the
// output folder, the hidden work file ffmpeg writes, the published name and
// the wording of a failed conversion. The errors are "audio-convert:" codes;
// callers answer them unchanged or map them to their own area.
//
// The output folder comes back both as the caller sent it (what answers
// report) and in canonical form (what ffmpeg and the publisher are given),
// so that a folder text such as "http:x" or "-x" never reaches ffmpeg as a
// protocol or an option.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/media/media_inputs.h"

namespace os {
class Env;
}

namespace native_runtime::media::audio {

inline constexpr std::string_view kAudioMissingInput = "audio-convert:missing-input";
inline constexpr std::string_view kAudioTooManyFiles = "audio-convert:too-many-files";
inline constexpr std::string_view kAudioInvalidInput = "audio-convert:invalid-input";
inline constexpr std::string_view kAudioInputTooLarge = "audio-convert:input-too-large";
inline constexpr std::string_view kAudioDuplicateInput = "audio-convert:duplicate-input";
inline constexpr std::string_view kAudioInvalidQuality = "audio-convert:invalid-quality";
inline constexpr std::string_view kAudioOutputPath = "audio-convert:output-path";
inline constexpr std::string_view kAudioConvertFailed = "FFmpeg could not convert this audio file.";

inline constexpr std::size_t kMaxAudioInputs = 100;
inline constexpr unsigned kAudioWorkFileAttempts = 10'000;
inline constexpr std::string_view kAudioWorkFilePrefix = ".plovarix-audio-";

struct AudioEncoding {
  std::string encoder;               // follows ffmpeg's "-c:a"
  std::vector<std::string> options;  // right after the encoder, in order
  std::string extension;             // with its dot
};

// The encoder table: MP3, AAC, WAV, FLAC, OGG and ALAC, the option value
// from the low, medium or high column. Only exactly "low" and "high" pick
// their columns; any other quality is medium. An unknown target is MP3 at
// medium.
AudioEncoding audio_codec_args(std::string_view target, std::string_view quality);

// Absent: "medium". Otherwise trimmed and ASCII lower-cased, one of "low",
// "medium", "high"; else "audio-convert:invalid-quality".
base::Result<std::string> parse_audio_quality(const std::optional<std::string>& quality);

// 1 to 100 paths (the count before any path is looked at), each a regular
// file of 1 byte to 10 GiB with one of the eight audio extensions, the same
// canonical file at most once. The canonical paths, in input order.
base::Result<std::vector<std::filesystem::path>> validate_audio_inputs(os::Env& env,
                                                                       const std::vector<std::string>& paths);

// A checked audio input as ffmpeg is to read it: by the readers of the eight
// audio extensions only.
FfmpegInput audio_ffmpeg_input(const std::filesystem::path& canonical);

using AudioOutputDir = OutputDir;

// The folder (made when missing) checked by the path gate before and after;
// every failure is "audio-convert:output-path".
base::Result<AudioOutputDir> prepare_audio_output_dir(os::Env& env, std::string_view folder);

// "audio-convert:output-path", whatever it is given.
std::string audio_convert_output_path_error(std::string_view error);

// A new empty work file ".plovarix-audio-<pid>-<n><extension>" in the
// canonical folder, n from one process-wide counter that every attempt of
// every caller moves on; up to 10,000 attempts, else
// "audio-convert:output-path".
base::Result<MediaWorkFile> audio_output_candidate_path(os::Env& env, const std::filesystem::path& folder,
                                                        std::string_view extension);

// The input's name without its last extension, cleaned and cut as the
// media stems are; "audio" when nothing is left.
std::string audio_output_stem(const std::filesystem::path& input);

// Publishes the finished work file as stem + extension, else stem + "_" + n +
// extension for n = 1 to 9999, by a link that never replaces anything, and
// removes the work name. The answer is the folder as sent joined with the
// published name; "audio-convert:output-path" when every name is taken, a
// link fails, or the work name stays (the published file then stands).
base::Result<std::string> resolve_audio_output_path(MediaWorkFile& work, const AudioOutputDir& folder,
                                                    std::string_view stem, std::string_view extension);

// ffmpeg's last non-blank standard-error line, trimmed, at most 480
// characters; "FFmpeg could not convert this audio file." when none.
std::string audio_convert_failure_message(std::string_view stderr_text);

}  // namespace native_runtime::media::audio
