#pragma once
// What a video holds, as ffmpeg's human-readable input report tells it:
// length, picture size and frame rate of the first video stream, the audio
// streams and the size on disk. Whatever the report lacks comes back as 0 or
// an empty list; only a failure to run ffmpeg at all is an error. No time
// limit and no cancel: a probe lasts as long as ffmpeg takes.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "payload/record.h"

namespace os {
class Env;
}
namespace native_runtime::dependencies {
class FfmpegLocator;
}

namespace native_runtime::media {

struct AudioTrackInfo {
  std::uint64_t index = 0;
  std::string codec;     // MP3, AAC, AC3, Vorbis, Opus, FLAC, PCM or Unknown
  std::string language;  // the line's first parentheses, or "default"
  std::string channels;  // mono, stereo, 5.1, 7.1 or unknown
};

struct VideoInfo {
  double duration = 0;  // a number that is not finite is written as null
  std::uint64_t file_size = 0;
  std::vector<AudioTrackInfo> audio_tracks;
  double frame_rate = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline constexpr std::string_view kFfmpegRunFailed = "Failed to run ffmpeg: ";
inline constexpr std::string_view kFfmpegWaitFailed = "ffmpeg wait failed: ";

// The facts of one report (ffmpeg's standard error, any bytes); file_size
// stays 0.
VideoInfo parse_video_report(std::string_view report);

// The command `probe_video`: the input check, the ffmpeg lookup, then
// `ffmpeg -i <input> -hide_banner` and its report.
base::Result<VideoInfo> probe_video(os::Env& env, dependencies::FfmpegLocator& ffmpeg, std::string_view input_path);

}  // namespace native_runtime::media

template <>
struct payload::RecordTraits<native_runtime::media::AudioTrackInfo> {
  using T = native_runtime::media::AudioTrackInfo;
  static constexpr std::string_view name = "AudioTrackInfo";
  static constexpr auto fields = std::tuple{payload::field("index", &T::index), payload::field("codec", &T::codec),
                                            payload::field("language", &T::language),
                                            payload::field("channels", &T::channels)};
};

template <>
struct payload::RecordTraits<native_runtime::media::VideoInfo> {
  using T = native_runtime::media::VideoInfo;
  static constexpr std::string_view name = "VideoInfo";
  static constexpr auto fields =
      std::tuple{payload::field("duration", &T::duration),     payload::field("file_size", &T::file_size),
                 payload::field("audio_tracks", &T::audio_tracks), payload::field("frame_rate", &T::frame_rate),
                 payload::field("width", &T::width),           payload::field("height", &T::height)};
};
