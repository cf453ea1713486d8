/*
 * Runs ffmpeg on an input with no output and reads facts from the text it prints on standard
 * error. probe_video does the checks, the run and the file size; parse_video_report walks the
 * lines and passes the length, video and audio lines to their own readers. The readers work on
 * views into one decoded copy of the report, which has to live until the last line is read. The
 * formats they look for are ffmpeg's wording, so a change in that wording shows up as missing
 * values, not as an error.
 */
#include "native_runtime/media/video_probe.h"

#include <charconv>
#include <optional>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "native_runtime/media/child_output.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_report.h"
#include "native_runtime/media/media_inputs.h"
#include "os/env.h"
#include "os/process.h"
#include "os/system_env.h"

namespace native_runtime::media {

namespace {

// Words between runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t index = 0, start = 0;
  bool in_word = false;
  while (index < line.size()) {
    // next_code_point moves index past the whole character, so its first byte is remembered here;
    // a word must end before the blank, which can be several bytes long.
    const std::size_t at = index;
    const bool blank = base::is_unicode_whitespace(base::next_code_point(line, index));
    if (blank && in_word) words.push_back(line.substr(start, at - start));
    if (!blank && !in_word) start = at;
    in_word = !blank;
  }
  // A word that reaches the end of the line has no blank after it to close it.
  if (in_word) words.push_back(line.substr(start));
  return words;
}

std::string_view without_trailing_commas(std::string_view word) {
  while (!word.empty() && word.back() == ',') word.remove_suffix(1);
  return word;
}

// Decimal digits with one optional leading "+", within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // Parsed wide and then bounded, so 4294967295 passes and 4294967296 is refused instead of
  // wrapping to 0.
  const auto value = base::parse_u64(text);
  if (!value || *value > 0xFFFF'FFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// The line has to be trimmed already, since the prefix is tested at its very start and ffmpeg
// indents these lines.
bool is_stream_line(std::string_view trimmed, std::string_view kind) {
  return trimmed.starts_with("Stream #") && trimmed.find(kind) != std::string_view::npos;
}

// Only the first "Duration:" line counts; a part that does not read as a
// number counts as 0, and no part is refused for its sign.
double report_duration(std::string_view line) {
  constexpr std::string_view kKey = "Duration:";
  // The caller has made sure that the key is in the line. "Duration: 00:01:02.50, start: 0.0" is
  // cut to "00:01:02.50", giving 0 * 3600 + 1 * 60 + 2.5 = 62.5 seconds.
  std::string_view value = base::trim_unicode(line.substr(line.find(kKey) + kKey.size()));
  value = base::trim_unicode(value.substr(0, value.find(',')));
  std::string_view parts[3];
  std::size_t count = 0;
  while (true) {
    const std::size_t colon = value.find(':');
    // A fourth part ends the reading before it could be stored past the array. "N/A" has one part
    // and gives 0 through the count test below.
    if (count == 3) return 0;
    parts[count++] = value.substr(0, colon);
    if (colon == std::string_view::npos) break;
    value.remove_prefix(colon + 1);
  }
  if (count != 3) return 0;
  const auto part = [&](std::size_t i) { return parse_decimal_number(base::trim_unicode(parts[i])).value_or(0.0); };
  return part(0) * 3600.0 + part(1) * 60.0 + part(2);
}

void read_video_line(std::string_view line, VideoInfo& info) {
  const auto words = split_words(line);
  for (const std::string_view word : words) {
    const std::string_view size = without_trailing_commas(word);
    // The first word that reads as two non-zero numbers around an "x" wins. A codec tag such as
    // "0x31637661)" is passed over because its right side is not a number and its left side is 0.
    const std::size_t x = size.find('x');
    if (x == std::string_view::npos) continue;
    const auto width = parse_u32(size.substr(0, x));
    const auto height = parse_u32(size.substr(x + 1));
    if (!width || !height || *width == 0 || *height == 0) continue;
    info.width = *width;
    info.height = *height;
    break;
  }
  // Written as i + 1 < size so that an empty list does not wrap. The rate is the word before the
  // unit: "29.97 fps," gives 29.97, and an unreadable rate gives 0 without looking further.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    // ffmpeg writes "30 fps, 30 tbr": the rate word carries the comma of
    // the field after it, so it is recognised without its commas.
    const std::string_view unit = without_trailing_commas(words[i + 1]);
    if (unit.size() != 3 || base::ascii_lower(unit) != "fps") continue;
    info.frame_rate = parse_decimal_number(without_trailing_commas(words[i])).value_or(0.0);
    break;
  }
}

AudioTrackInfo read_audio_line(std::string_view line, std::uint64_t index) {
  AudioTrackInfo track;
  // The position among the audio tracks, not ffmpeg's stream number: if "Stream #0:1" is the first
  // audio line, its index is 0.
  track.index = index;
  const auto holds = [&](std::string_view piece) { return line.find(piece) != std::string_view::npos; };
  static constexpr std::pair<std::string_view, std::string_view> kCodecs[] = {
      {"mp3", "MP3"}, {"aac", "AAC"}, {"ac3", "AC3"}, {"vorbis", "Vorbis"},
      {"opus", "Opus"}, {"flac", "FLAC"}, {"pcm", "PCM"}};
  track.codec = "Unknown";
  // The table's order decides when several pieces occur, and a piece inside a longer name counts,
  // so "pcm_s16le" is PCM.
  for (const auto& [piece, name] : kCodecs) {
    if (holds(piece)) {
      track.codec = name;
      break;
    }
  }
  track.language = "default";
  const std::size_t open = line.find('(');
  if (open != std::string_view::npos) {
    // "Stream #0:1(eng): Audio: aac" gives "eng". Without a closing parenthesis the rest of the
    // line is taken. The close > open test also keeps the unsigned length from wrapping.
    const std::size_t close = line.find(')');
    // A ")" before the first "(" leaves no span to read.
    if (close == std::string_view::npos) {
      track.language = std::string(line.substr(open + 1));
    } else if (close > open) {
      track.language = std::string(line.substr(open + 1, close - open - 1));
    }
  }
  track.channels = holds("mono") ? "mono" : holds("stereo") ? "stereo" : holds("5.1") ? "5.1" : holds("7.1") ? "7.1"
                                                                                                            : "unknown";
  return track;
}

}  // namespace

VideoInfo parse_video_report(std::string_view report) {
  VideoInfo info;
  const std::string text = base::utf8_lossy(report);
  // Flags rather than values mark what was seen, so a first length line that reads as 0 is not
  // replaced by a later one, and a second video stream does not overwrite the first.
  bool duration_seen = false, video_seen = false;
  for (const std::string_view line : split_report_lines(text)) {
    if (!duration_seen && line.find("Duration:") != std::string_view::npos) {
      duration_seen = true;
      info.duration = report_duration(line);
    }
    const std::string_view trimmed = base::trim_unicode(line);
    if (!video_seen && is_stream_line(trimmed, "Video:")) {
      video_seen = true;
      read_video_line(trimmed, info);
    }
    // The list's size before the push is the new track's index, so tracks count 0, 1, 2 in report
    // order.
    if (is_stream_line(trimmed, "Audio:")) info.audio_tracks.push_back(read_audio_line(trimmed, info.audio_tracks.size()));
  }
  return info;
}

base::Result<VideoInfo> probe_video(os::Env& env, dependencies::FfmpegLocator& ffmpeg, std::string_view input_path) {
  auto input = validate_media_input(env, input_path);
  if (!input) return base::fail(std::move(input.error()));
  auto program = ffmpeg.require_path();
  if (!program) return base::fail(std::move(program.error()));

  os::SpawnOptions options;
  options.program = *program;
  options.args = ffmpeg_input_arguments(video_ffmpeg_input(*input));
  options.args.emplace_back("-hide_banner");
  // ffmpeg reads keys from standard input, so it gets none of this process's input.
  options.stdin_mode = os::Stdio::Null;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  os::apply_to_child(env, options);
  auto child = os::spawn(options);
  if (!child) return base::fail(std::string(kFfmpegRunFailed) + child.error());
  ChildOutput output = collect_child_output(*child, {});
  // Only how the collection ended is tested, not the exit status: without an output file ffmpeg
  // exits with an error even after a good report.
  if (output.end != ChildOutputEnd::Completed) return base::fail(std::string(kFfmpegWaitFailed) + output.failure);

  // Tested before parsing, because a refused file would otherwise come back as a video with empty
  // values.
  if (ffmpeg_refused_input(base::utf8_lossy(output.stderr_bytes))) return base::fail(std::string(kMediaInvalidInput));
  VideoInfo info = parse_video_report(output.stderr_bytes);
  auto metadata = env.file_info(*input, os::Follow::Yes);
  // An unreadable size becomes 0 and keeps the rest of the answer.
  info.file_size = metadata ? metadata->size : 0;
  return info;
}

}  // namespace native_runtime::media
