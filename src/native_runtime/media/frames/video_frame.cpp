/*
 * Saves one picture of a video at a given time as PNG or JPEG. The request is checked, the input
 * is probed for its length, ffmpeg writes the picture to a reserved work file, and that file is
 * published under a numbered name in the output folder. A step that fails returns its error text
 * at once and the later steps do not run. Phase events mark the start of the ffmpeg run, the
 * publishing and the end, and the whole sequence runs inside the conversion guard.
 */
#include "native_runtime/media/frames/video_frame.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/core/conversion/conversion_job.h"
#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "native_runtime/media/ffmpeg_run.h"
#include "native_runtime/media/frames/frame_outputs.h"
#include "native_runtime/media/media_inputs.h"
#include "native_runtime/media/video_preview.h"

namespace native_runtime::media::frames {

namespace {

namespace fs = std::filesystem;
namespace conversion = core::conversion;

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

base::Result<VideoFrameOutcome> run_frame(os::Env& env, dependencies::FfmpegLocator& ffmpeg,
                                          const conversion::EmitEvent& emit, const VideoFrameRequest& request) {
  auto checked = validate_media_input(env, request.input_path);
  if (!checked) return base::fail(std::move(checked.error()));
  const FfmpegInput input = video_ffmpeg_input(*checked);
  // Refused before the folder is prepared or a child is started, so a bad time costs no ffmpeg
  // run.
  if (request.timestamp_ms > kMaxFrameTimestampMillis) return fail(kFrameInvalidTimestamp);
  auto format = normalize_frame_format(request.format);
  if (!format) return base::fail(std::move(format.error()));
  auto folder = prepare_media_output_dir(env, request.output_dir);
  if (!folder) return base::fail(std::move(folder.error()));
  auto program = ffmpeg.require_path();
  if (!program) return base::fail(std::move(program.error()));
  // The probe's child is tracked as well, so a cancel can reach it; it has ended before the
  // frame's child is started and recorded in its turn.
  const MediaProbe probe = probe_duration_tracked(env, *program, input, track_as_conversion_child());
  if (probe.refused) return fail(kMediaInvalidInput);
  const auto& duration = probe.duration;
  // One millisecond of slack: for a 10 second video, 10001 passes and 10002 is out of range. With
  // a duration that is missing or zero the check is skipped and ffmpeg's own outcome decides.
  if (duration && *duration > 0 && static_cast<double>(request.timestamp_ms) > *duration * 1000.0 + 1.0) {
    return fail(kFrameOutOfRange);
  }
  const std::string extension = "." + *format;
  auto work = reserve_temp_work_file(env, *folder, extension);
  if (!work) return base::fail(std::move(work.error()));

  emit_phase_progress(emit, kVideoFrameProgressEvent, "prepare", 0.1);
  const FrameRun run =
      run_frame_ffmpeg(env, *program, video_frame_args(input, request.timestamp_ms, *format, work->path), *work);
  if (run.end == FrameRunEnd::Cancelled) return fail(kFrameCancelled);
  if (run.end == FrameRunEnd::Refused) return fail(kMediaInvalidInput);
  // This outcome leaves the work file held, so it is dropped here. Cancelled, Refused and Failed
  // have already discarded it, and WaitFailed has released it.
  if (run.end == FrameRunEnd::Unreadable) work->staged.discard();
  // Covers the remaining failures with one code; fault is empty unless ffmpeg's report named an
  // output error.
  if (run.end != FrameRunEnd::Produced) return base::fail(std::string(kFrameEngineFailed) + run.fault);

  emit_phase_progress(emit, kVideoFrameProgressEvent, "publish", 0.9);
  auto published = publish_frame_output(*work, *folder, media_output_stem(input.path), request.timestamp_ms, extension);
  if (!published) return base::fail(std::move(published.error()));
  emit_phase_progress(emit, kVideoFrameProgressEvent, "complete", 1.0);
  return VideoFrameOutcome{std::move(*published), request.timestamp_ms, *format};
}

}  // namespace

base::Result<std::string> normalize_frame_format(std::string_view format) {
  // " JPEG " becomes "jpg", and that one spelling then serves for both the file extension and the
  // choice of encoder arguments.
  const std::string name = base::ascii_lower(base::trim_unicode(format));
  if (name == "png") return name;
  if (name == "jpg" || name == "jpeg") return std::string("jpg");
  return fail(kFrameInvalidFormat);
}

std::vector<std::string> video_frame_args(const FfmpegInput& input, std::uint64_t timestamp_ms, std::string_view format,
                                          const fs::path& work) {
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-y"};
  const std::vector<std::string> read = ffmpeg_input_arguments(input);
  args.insert(args.end(), read.begin(), read.end());
  // Placed after "-i", "-ss" applies to the output: ffmpeg decodes from the beginning and drops
  // frames until the time is reached, which is slower for late times but exact. "0:v:0" takes the
  // first video stream of the input.
  args.insert(args.end(), {"-ss", preview_seconds_text(timestamp_ms), "-map", "0:v:0", "-frames:v", "1"});
  if (format == "png") {
    args.insert(args.end(), {"-c:v", "png"});
  } else {
    // On this scale lower numbers mean better quality and larger files. The encoder itself is not
    // named, so ffmpeg picks it from the work file's extension.
    args.insert(args.end(), {"-q:v", "2"});
  }
  args.push_back(work.string());
  return args;
}

base::Result<std::string> publish_frame_output(MediaWorkFile& work, const fs::path& folder, std::string_view stem,
                                               std::uint64_t timestamp_ms, std::string_view extension) {
  // Stem "clip" at 1500 with ".png" is published as "clip_frame_1500ms.png", or as
  // "clip_frame_1500ms_1.png" when that name is taken.
  const std::string base_name = std::string(stem) + "_frame_" + std::to_string(timestamp_ms) + "ms";
  auto name = publish_work_file_numbered(work.staged, base_name, extension);
  if (!name) {
    work.staged.release();  // kept as it is, whatever stopped the publishing
    return fail(kFrameOutputPath);
  }
  return base::utf8_lossy((folder / *name).string());
}

base::Result<VideoFrameOutcome> extract_video_frame(base::Runtime& runtime, os::Env& env,
                                                    dependencies::FfmpegLocator& ffmpeg,
                                                    const conversion::EmitEvent& emit,
                                                    const VideoFrameRequest& request) {
  // The lambda holds this call's arguments by reference, so it must have finished before this
  // function returns.
  return conversion::run_guarded_conversion<VideoFrameOutcome>(runtime, conversion::kConversionBusy,
                                                               "Video frame worker failed: ",
                                                               [&] { return run_frame(env, ffmpeg, emit, request); });
}

}  // namespace native_runtime::media::frames
