// ffmpeg's text as the media tools read it: the input report (duration,
// video and audio stream lines), clock times and "-progress" lines. Every
// value read is in range, and the video probe's tracks are numbered in
// order with names from their fixed lists.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_input.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_report.h"
#include "native_runtime/media/video_probe.h"
#include "payload/write.h"

namespace media = native_runtime::media;

namespace {

bool usable(const std::optional<double>& seconds) { return !seconds || (std::isfinite(*seconds) && *seconds >= 0); }

bool one_of(std::string_view value, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    if (value == name) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  FUZZ_CHECK(usable(media::parse_ffmpeg_duration(text)));
  FUZZ_CHECK(usable(media::parse_clock_seconds(text)));
  const auto lines = media::split_report_lines(text);
  for (const std::string_view line : lines) {
    FUZZ_CHECK(line.find('\n') == std::string_view::npos);
    const auto progress = media::parse_progress_out_time(line);
    FUZZ_CHECK(usable(progress));
    if (progress) FUZZ_CHECK(line.starts_with("out_time"));
  }

  // A refusal is read from one of its own lines only.
  if (media::ffmpeg_refused_input(text)) FUZZ_CHECK(text.find("not on whitelist '") != std::string_view::npos);

  const media::VideoInfo info = media::parse_video_report(text);
  FUZZ_CHECK((info.width == 0) == (info.height == 0));
  FUZZ_CHECK(info.file_size == 0);
  FUZZ_CHECK(info.audio_tracks.size() <= lines.size());
  for (std::size_t i = 0; i < info.audio_tracks.size(); ++i) {
    const auto& track = info.audio_tracks[i];
    FUZZ_CHECK(track.index == i);
    FUZZ_CHECK(one_of(track.codec, {"MP3", "AAC", "AC3", "Vorbis", "Opus", "FLAC", "PCM", "Unknown"}));
    FUZZ_CHECK(one_of(track.channels, {"mono", "stereo", "5.1", "7.1", "unknown"}));
    FUZZ_CHECK(track.language.find('\n') == std::string::npos);
  }
  // Whatever was read writes out as JSON (a number that is not finite as null).
  const std::string json = payload::to_json(info);
  FUZZ_CHECK(json.starts_with("{\"duration\":") && json.ends_with("}"));
  return 0;
}
