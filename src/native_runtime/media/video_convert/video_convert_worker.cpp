/*
 * Takes one video through probe, conversion and publishing, and turns each way of failing into one
 * error text. convert runs the steps in order and returns nothing on success;
 * run_video_convert_worker adds the file's name and 1-based position to that answer. The stop
 * request is polled between steps, since it can arrive while a child runs. ffmpeg writes to the
 * work file from video_temp_output_path, and publish_video_output gives it a final name only after
 * the run is accepted.
 */
#include "native_runtime/media/video_convert/video_convert_worker.h"

#include <unistd.h>

#include <atomic>

#include "base/utf8.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/media/ffmpeg_run.h"
#include "native_runtime/media/media_inputs.h"
#include "native_runtime/media/video_convert/encoder_settings.h"
#include "native_runtime/media/video_convert/video_batch.h"

namespace native_runtime::media::video_convert {

namespace {

namespace fs = std::filesystem;
namespace conversion = core::conversion;

// Every temporary name any worker tries moves this on, so two workers never
// try the same one.
std::atomic<std::uint64_t> g_temp_name_counter{0};

void emit_file_progress(const VideoConvertWorkerInput& in, double progress, std::string_view status) {
  conversion::emit_convert_progress(in.emit, {in.file_name, in.index + 1, in.total, progress, std::string(status)});
}

std::optional<std::string> convert(const VideoConvertWorkerInput& in) {
  if (conversion::conversion_stop_requested()) return std::string(kVideoCancelled);
  emit_file_progress(in, 0, conversion::kStatusPreparing);
  // One registration serves both children: the probe gets it first, and the conversion's pid is
  // added to it after the start.
  const ChildTracking tracking = register_as_video_child();
  const FfmpegInput input = video_ffmpeg_input(in.input);
  const MediaProbe probe = probe_duration_tracked(in.env, in.ffmpeg, input, tracking);
  // Tested before the probe's answer is judged, so a file whose probe was cut short by a cancel is
  // not called invalid.
  if (conversion::conversion_stop_requested()) return std::string(kVideoCancelled);
  // Content that none of the accepted containers' readers takes is refused
  // like a name of the wrong kind.
  if (probe.refused) return std::string(kVideoInvalidInput);
  // An unknown length becomes 0 and does not stop the conversion; only the progress reader uses
  // it.
  const double duration = probe.duration.value_or(0);
  auto work = video_temp_output_path(in.env, in.output_dir, in.extension);
  if (!work) return std::move(work.error());

  auto child =
      start_ffmpeg(in.env, in.ffmpeg, video_convert_args(input, in.video_encoder, in.audio_encoder, work->path));
  if (!child) return std::string(kVideoFailed);
  tracking.started(static_cast<std::uint32_t>(child->pid()));
  const FfmpegRunEnd end = run_ffmpeg_to_end(
      *child, read_video_convert_progress(in.emit, in.file_name, in.index + 1, in.total, duration), tracking);
  // Checked before the exit status: a cancelled run never reports a failure.
  if (conversion::conversion_stop_requested()) return std::string(kVideoCancelled);
  // ffmpeg can exit with success after its last writes failed ("Error
  // writing trailer ...: No space left on device"): its report decides too.
  if (!end.succeeded() || os::output_error_in_report(end.stderr_text) != 0) {
    // Refused input is reported only when the exit failed too; a write error after a successful
    // exit goes on to the output checks.
    if (!end.succeeded() && ffmpeg_refused_input(end.stderr_text)) return std::string(kVideoInvalidInput);
    // The source size goes into the judgement of the output failure, as 0 when it cannot be read.
    // ffmpeg's own message is used only when no output fault is found.
    auto size = in.env.get().file_info(in.input, os::Follow::Yes);
    if (auto fault = ffmpeg_output_failure(kVideoFailed, end.stderr_text, work->staged, in.output_dir,
                                           size ? size->size : 0)) {
      return fault;
    }
    return video_convert_failure_message(end.stderr_text);
  }
  auto published = publish_video_output(*work, in.output_dir, video_output_stem(in.input), in.extension);
  if (!published) return std::move(published.error());
  // Sent after publishing, so a done event means the file already has its final name.
  emit_file_progress(in, 1.0, conversion::kStatusDone);
  return std::nullopt;
}

}  // namespace

base::Result<MediaWorkFile> video_temp_output_path(os::Env& env, const fs::path& folder, std::string_view extension) {
  // The process id keeps running processes apart, the counter the workers within one. The attempt
  // number is ignored because fetch_add gives a new number on each try: pid 412 with the counter
  // at 7 ends in "412-7.mp4", the next try in "412-8.mp4" or higher.
  const std::string prefix = ".plovarix-video-" + std::to_string(::getpid()) + "-";
  int error = 0;
  auto work = create_media_work_file(
      env, folder,
      [&](unsigned) { return prefix + std::to_string(g_temp_name_counter.fetch_add(1)) + std::string(extension); },
      kVideoWorkFileAttempts, &error);
  if (!work) return base::fail(work_file_failure(kVideoOutputPath, folder, error));
  return std::move(*work);
}

std::string video_output_stem(const fs::path& input) { return output_stem(input, "video"); }

base::Result<std::string> publish_video_output(MediaWorkFile& work, const fs::path& folder, std::string_view stem,
                                               std::string_view extension) {
  // Stem "clip" with ".mp4" asks for "clip_converted.mp4" first.
  auto name = publish_work_file_numbered(work.staged, std::string(stem) + "_converted", extension);
  if (!name) return base::fail(std::string(kVideoOutputPath));
  return base::utf8_lossy((folder / *name).string());
}

std::string video_convert_failure_message(std::string_view stderr_text) {
  return last_ffmpeg_message(stderr_text, kVideoConvertFailed);
}

std::function<void(std::string_view)> read_video_convert_progress(const conversion::EmitEvent& emit,
                                                                  std::string file_name, std::uint64_t current,
                                                                  std::uint64_t total, double duration) {
  return converting_events(emit, std::move(file_name), current, total, duration);
}

VideoConvertWorkerResult run_video_convert_worker(const VideoConvertWorkerInput& input) {
  return {input.file_name, input.index + 1, convert(input)};
}

}  // namespace native_runtime::media::video_convert
