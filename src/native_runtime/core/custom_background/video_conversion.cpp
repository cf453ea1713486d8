/*
 * Runs ffmpeg on a source video first to learn its duration and then to write the converted file,
 * passing progress values to the caller's function on the way. During the conversion the calling
 * thread reads the child's stdout and a second thread drains its stderr, so neither pipe can fill
 * up and stall the child. The probe's duration turns the reported times into values; without one
 * the conversion still runs, but sends no further values. Results are judged only after the child
 * has ended and the second thread has been joined.
 */
#include "native_runtime/core/custom_background/video_conversion.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/utf8.h"
#include "native_runtime/core/custom_background/ffmpeg_output.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_input.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_report.h"
#include "os/output_readers.h"
#include "os/process.h"
#include "os/system_env.h"

namespace native_runtime::core::custom_background {

namespace {

constexpr std::size_t kProgressBufferBytes = 8 * 1024;
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// The demuxer list is built on the first call and kept; the probe and the conversion both come
// through here, so they accept the same formats.
media::FfmpegInput source_input(const std::filesystem::path& source) {
  static const std::string demuxers = media::demuxers_for_extensions(kBackgroundVideoExtensions);
  return {source, demuxers};
}

// Neither field set means the duration is unknown, which is no failure: the conversion then goes
// ahead without scaled progress.
struct Probe {
  bool refused = false;
  std::optional<double> duration;
};

Probe probe_duration(const os::Env& env, const std::filesystem::path& ffmpeg, const std::filesystem::path& source) {
  os::SpawnOptions options;
  options.program = ffmpeg;
  // No output is named, so ffmpeg describes the input on stderr and exits with an error. That is
  // why only the report is examined and not the exit status.
  options.args = {"-hide_banner", "-nostdin"};
  const std::vector<std::string> read = media::ffmpeg_input_arguments(source_input(source));
  options.args.insert(options.args.end(), read.begin(), read.end());
  os::apply_to_child(env, options);
  auto run = os::run_with_deadline(std::move(options), kDurationProbeDeadline);
  // A probe that could not run does not count as a refusal; an ffmpeg that cannot start is then
  // reported by the conversion's own spawn.
  if (!run) return {};
  const std::string report = base::utf8_lossy(run->stderr_bytes);
  if (media::ffmpeg_refused_input(report)) return {true, std::nullopt};
  return {false, media::parse_ffmpeg_duration(report)};
}

// Reads "-progress" lines from `fd` until the end, handing each one to
// `on_line`; a read error or a line that is not UTF-8 ends it with a text.
template <class OnLine>
base::Status read_progress_lines(int fd, OnLine&& on_line) {
  // Holds the unfinished line between reads: "out_time=00:0" stays here until a later read brings
  // "0:05" and the line feed.
  std::string pending;
  char buffer[kProgressBufferBytes];
  const auto take = [&](std::string_view line) -> base::Status {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Checked on whole lines and not on each read, since a read may end in the middle of a
    // multi-byte character.
    if (!base::is_valid_utf8(line)) return base::fail(std::string(kInvalidUtf8));
    on_line(line);
    return {};
  };
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::last_os_error_text());
    }
    if (n == 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      // Returning here leaves the rest of the pipe unread, so the caller must end the child, which
      // could otherwise block on a full pipe.
      if (auto taken = take(std::string_view(pending).substr(start, end - start)); !taken) return taken;
    }
    pending.erase(0, start);
  }
  // The last line may come without a line feed.
  if (!pending.empty()) return take(pending);
  return {};
}

std::unexpected<VideoConversionFailure> failure(std::string text, bool worker_failed = false) {
  return std::unexpected(VideoConversionFailure{std::move(text), worker_failed});
}

}  // namespace

std::vector<std::string> background_conversion_args(const std::filesystem::path& source,
                                                    const std::filesystem::path& temporary) {
  // "-y" is needed because "-nostdin" leaves nobody to answer an overwrite question. The "error"
  // log level keeps stderr down to what the failure text is made from.
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  const std::vector<std::string> read = media::ffmpeg_input_arguments(source_input(source));
  args.insert(args.end(), read.begin(), read.end());
  // These options follow the input, so they apply to the output, whose path must come last.
  // "+faststart" moves the index to the front of the file, so that playback can begin before all
  // of it is loaded.
  args.insert(args.end(), {"-map", "0:v:0", "-an", "-c:v", "libx264", "-preset", "veryfast", "-crf", "22", "-pix_fmt",
                           "yuv420p", "-movflags", "+faststart", "-progress", "pipe:1", "-nostats",
                           temporary.string()});
  return args;
}

// The duration must be above zero, which the caller checks. At 30 s of 120 s the result is 0.02 +
// 0.94 * 0.25 = 0.255; at 119 s the ratio 0.99 is cut to 0.96, giving 0.9224.
double converting_percent(double out_time_seconds, double duration_seconds) {
  const double ratio = out_time_seconds / duration_seconds;
  return kConvertingStartPercent + kConvertingSpan * std::min(kConvertingMaxRatio, std::max(0.0, ratio));
}

std::expected<void, VideoConversionFailure> convert_background_video(const os::Env& env,
                                                                     const std::filesystem::path& ffmpeg,
                                                                     const std::filesystem::path& source,
                                                                     const std::filesystem::path& temporary,
                                                                     const VideoProgressSender& progress) {
  progress(BackgroundImportPhase::Probing, kProbingPercent);
  const Probe probe = probe_duration(env, ffmpeg, source);
  // Content that none of the video readers takes is no background video.
  if (probe.refused) return failure(std::string(kUnsupportedFormat));
  const std::optional<double>& duration = probe.duration;

  progress(BackgroundImportPhase::Converting, kConvertingStartPercent);
  os::SpawnOptions options;
  options.program = ffmpeg;
  options.args = background_conversion_args(source, temporary);
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  os::apply_to_child(env, options);
  auto spawned = os::spawn(options);
  if (!spawned) return failure("Cannot start background video conversion: " + spawned.error());
  os::Child child = std::move(*spawned);

  // A killed ffmpeg is always reaped before we return, so it cannot linger.
  os::UniqueFd out = child.take_stdout();
  if (!out) {
    os::kill_process_tree_and_reap(child);
    return failure("Cannot read background video conversion progress");
  }
  os::UniqueFd err = child.take_stderr();
  if (!err) {
    os::kill_process_tree_and_reap(child);
    return failure("Cannot read background video conversion errors");
  }

  // Written by the reader thread, so it must outlive that thread and may be read only after the
  // join.
  std::string stderr_text;
  std::thread reader;
  try {
    reader = std::thread([pipe = std::move(err), &stderr_text]() mutable {
      stderr_text = os::read_handle_to_end(std::move(pipe));
    });
  } catch (const std::system_error& e) {
    // Without a reader the child could block on a full stderr, so it is ended here. The true flag
    // reports a failed worker and not a bad video.
    os::kill_process_tree_and_reap(child);
    return failure(std::string("cannot start the conversion's error reader: ") + e.what(), true);
  }

  double last_sent = kConvertingStartPercent;
  const bool have_duration = duration && *duration > 0;
  auto read = read_progress_lines(out.get(), [&](std::string_view line) {
    // Lines are still read when there is no duration, which keeps the pipe empty.
    if (!have_duration) return;
    const auto out_time = media::parse_progress_out_time(line);
    if (!out_time) return;
    const double value = converting_percent(*out_time, *duration);
    // Limits how often the caller is called and keeps the values rising: after 0.255, a value of
    // 0.256 is dropped and 0.259 is sent.
    if (value >= last_sent + kConvertingStep) {
      last_sent = value;
      progress(BackgroundImportPhase::Converting, value);
    }
  });
  // Once reading has stopped nobody empties stdout, so the child must be killed before the wait,
  // which might otherwise never return.
  if (!read) os::kill_process_tree(static_cast<std::uint32_t>(child.pid()));
  out.reset();
  auto status = child.wait();
  reader.join();

  // Comes before the exit status because a child killed above also ends without success, and that
  // would hide the real reason.
  if (!read) return failure("Cannot read background video conversion progress: " + read.error());
  if (!status) return failure("Cannot finish background video conversion: " + status.error());
  if (!status->success()) {
    // Catches refused content that the probe did not report, for instance because it ran into its
    // deadline.
    if (media::ffmpeg_refused_input(stderr_text)) return failure(std::string(kUnsupportedFormat));
    return failure("Cannot convert background video to H.264: " + video_convert_failure_message(stderr_text));
  }
  base::log::info(kLogTarget, "Custom background video conversion completed");
  return {};
}

}  // namespace native_runtime::core::custom_background
