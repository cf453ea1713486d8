/*
 * Starts an ffmpeg child, drains its two pipes until it ends, and provides the progress events,
 * failure text and published name that a conversion needs around that. Standard output passes
 * through the line reader to a callback, which can be the one that parses times and emits events,
 * while standard error is gathered for later. The caller has to call tracking.started itself after
 * start_ffmpeg, because run_ffmpeg_to_end calls just the ended half.
 */
#include "native_runtime/media/ffmpeg_run.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/conversion/conversion_cancellation.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/media/child_output.h"
#include "native_runtime/media/duration_probe.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_report.h"
#include "native_runtime/media/media_inputs.h"
#include "os/outputs.h"
#include "os/system_env.h"

namespace native_runtime::media {

namespace conversion = core::conversion;

ChildTracking track_as_conversion_child() {
  return {[](std::uint32_t pid) {
            // Recorded first, checked second: with the order turned round, a cancel arriving
            // between the two steps would find no recorded child and also be missed by the check.
            conversion::record_conversion_child(pid);
            if (conversion::conversion_stop_requested()) os::kill_process_tree(pid);
          },
          [](std::uint32_t pid) { conversion::forget_conversion_child(pid); }};
}

ChildTracking register_as_video_child() {
  return {[](std::uint32_t pid) {
            conversion::VIDEO_CHILD_PROCESSES.add(pid);
            if (conversion::conversion_stop_requested()) os::kill_process_tree(pid);
          },
          [](std::uint32_t pid) { conversion::VIDEO_CHILD_PROCESSES.remove(pid); }};
}

void ProgressLineReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      // After a bad line the rest is dropped rather than stored, so partial_ stops growing.
      if (!stopped_) partial_.append(bytes);
      return;
    }
    if (partial_.empty()) {
      // A line that lies whole in one read is handed on without a copy. One cut by a read, such as
      // "out_ti" and then "me=...", is joined in partial_ first.
      hand_on(bytes.substr(0, end), true);
    } else {
      partial_.append(bytes.substr(0, end));
      hand_on(partial_, true);
      // The view just handed on pointed into partial_, so a callback must not keep it after it
      // returns.
      partial_.clear();
    }
    bytes.remove_prefix(end + 1);
  }
}

void ProgressLineReader::finish() {
  if (!partial_.empty()) hand_on(partial_, false);
  // Cleared so that a second call hands nothing on again.
  partial_.clear();
}

void ProgressLineReader::hand_on(std::string_view line, bool ended) {
  if (stopped_) return;
  // Only a carriage return before a line feed belongs to the line end.
  if (ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Checked on whole lines, so a character whose bytes were split between two reads is not taken
  // for invalid.
  if (!base::is_valid_utf8(line)) {
    stopped_ = true;
    return;
  }
  if (on_line_) on_line_(line);
}

base::Result<os::Child> start_ffmpeg(const os::Env& env, const std::filesystem::path& ffmpeg,
                                     std::vector<std::string> args) {
  os::SpawnOptions options;
  options.program = ffmpeg;
  options.args = std::move(args);
  options.stdin_mode = os::Stdio::Null;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  os::apply_to_child(env, options);
  return os::spawn(options);
}

FfmpegRunEnd run_ffmpeg_to_end(os::Child& child, const std::function<void(std::string_view)>& on_progress_line,
                               const ChildTracking& tracking) {
  const auto pid = static_cast<std::uint32_t>(child.pid());
  ProgressLineReader lines(on_progress_line);
  ChildOutputLimits limits;
  limits.read_piece = kFfmpegPipeRead;
  // Progress lines are handed on as they come and never kept.
  limits.on_stdout = [&lines](std::string_view bytes) { lines.feed(bytes); };
  limits.before_reap = [&] {
    // The last line without a line feed goes out before the id is forgotten, while the callback
    // and the reader are still alive.
    lines.finish();
    if (tracking.ended) tracking.ended(pid);
  };
  const ChildOutput output = collect_child_output(child, limits);
  FfmpegRunEnd end;
  // Status stays empty here, which makes succeeded() false and lets callers tell a failed wait
  // from a failed exit.
  if (output.end != ChildOutputEnd::Completed) return end;
  end.status = output.status;
  end.stderr_text = base::utf8_lossy(output.stderr_bytes);
  return end;
}

double batch_file_progress(double seconds, double duration) {
  // Written as a negation so that a NaN duration gives 0 as well.
  if (!(duration > 0)) return 0;
  // With a duration of 120, second 30 gives 0.25, and second 125, past the probed end, is held at
  // 0.99.
  return std::clamp(seconds / duration, 0.0, 0.99);
}

std::function<void(std::string_view)> converting_events(const conversion::EmitEvent& emit, std::string file_name,
                                                        std::uint64_t current, std::uint64_t total,
                                                        double duration) {
  // emit is captured by reference and must outlive the returned function; the file name is moved
  // in and owned by it.
  return [&emit, file_name = std::move(file_name), current, total, duration](std::string_view line) {
    if (const auto seconds = parse_progress_out_time(line)) {
      conversion::emit_convert_progress(emit, {file_name, current, total, batch_file_progress(*seconds, duration),
                                               std::string(conversion::kStatusConverting)});
    }
  };
}

MediaProbe probe_duration_tracked(const os::Env& env, const std::filesystem::path& ffmpeg, const FfmpegInput& input,
                                  const ChildTracking& tracking) {
  return probe_media_input(env, ffmpeg, input, tracking.started, tracking.ended);
}

std::string last_ffmpeg_message(std::string_view stderr_text, std::string_view fallback) {
  const std::vector<std::string_view> lines = split_report_lines(stderr_text);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::string_view trimmed = base::trim_unicode(*line);
    if (trimmed.empty()) continue;
    // The walk goes from the end, so the first line that is not blank is the last one ffmpeg
    // wrote.
    return std::string(first_characters(trimmed, kFfmpegMessageCharacters));
  }
  return std::string(fallback);
}

std::optional<std::string> publish_work_file(os::StagedFile& work,
                                             const std::function<std::string(unsigned)>& candidate) {
  auto published = work.publish_numbered(candidate, kLastPublishCandidate);
  if (!published || work.leftover()) return std::nullopt;
  return std::move(*published);
}

std::optional<std::string> publish_work_file_numbered(os::StagedFile& work, std::string_view base,
                                                      std::string_view extension) {
  return publish_work_file(work, [&](unsigned n) {
    // With base "clip" and extension ".mp4", n = 0 gives "clip.mp4" and n = 2 gives "clip_2.mp4".
    return std::string(base) + (n == 0 ? std::string() : "_" + std::to_string(n)) + std::string(extension);
  });
}

}  // namespace native_runtime::media
