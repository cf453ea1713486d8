/*
 * Builds ffmpeg command lines, runs them as preview jobs and wraps the bytes from standard output
 * in a data URL. Both render functions register the request first, then check their arguments and
 * look up ffmpeg, and finally move the registration into the run that makes the picture or clip. A
 * clip takes two runs under one registration, a probe that checks the range against the length and
 * then the encode; a frame takes one.
 */
#include "native_runtime/media/video_preview.h"

#include <fmt/format.h>

#include <span>

#include "base/utf8.h"
#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_report.h"
#include "native_runtime/media/media_inputs.h"
#include "native_runtime/media/preview_engine.h"
#include "os/system_env.h"
#include "payload/base64.h"

namespace native_runtime::media {

namespace {

// Fits the picture into 960x540 without enlarging it: 1440x1080 becomes 720x540, and 400x300 stays
// as it is. The inner quotes keep the commas of min() from ending the filter. Sides are kept even
// because the clip is encoded as yuv420p, whose colour planes have half the width and height.
constexpr std::string_view kClipFilter =
    "fps=12,scale=w='min(960,iw)':h='min(540,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2:"
    "flags=lanczos";
constexpr std::string_view kFrameFilter =
    "scale=w='min(1280,iw)':h='min(720,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2:flags=lanczos";

PreviewJob make_job(const os::Env& env, const std::filesystem::path& ffmpeg, std::vector<std::string> args,
                    std::chrono::seconds time_limit, std::size_t stdout_cap) {
  PreviewJob job;
  job.time_limit = time_limit;
  job.stdout_cap = stdout_cap;
  job.command.program = ffmpeg;
  job.command.args = std::move(args);
  os::apply_to_child(env, job.command);
  return job;
}

// ffmpeg's arguments with the input's placed after `before`.
std::vector<std::string> with_input(std::vector<std::string> before, const FfmpegInput& input,
                                    std::initializer_list<std::string> after) {
  // The position matters to ffmpeg: options before the input apply to reading it, those after it
  // to the output.
  const std::vector<std::string> read = ffmpeg_input_arguments(input);
  before.insert(before.end(), read.begin(), read.end());
  before.insert(before.end(), after);
  return before;
}

// Base64 writes 4 characters for every 3 bytes, so a clip at the 10,485,760-byte cap becomes about
// 14 million characters.
std::string data_url(std::string_view prefix, const std::string& bytes) {
  return std::string(prefix) +
         payload::encode_base64_standard(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

std::string preview_seconds_text(std::uint64_t millis) {
  return fmt::format("{:.3f}", static_cast<double>(millis) / 1000.0);
}

// Needs start_ms <= end_ms, as the unsigned difference would wrap otherwise. With -ss ahead of the
// input ffmpeg seeks in the source, and -t is then a length, not an end time: 5000 to 12500 gives
// "-ss 5.000" and "-t 7.500". The MP4 is fragmented because a pipe cannot seek back to complete an
// ordinary file's index.
std::vector<std::string> preview_clip_args(const FfmpegInput& input, std::uint64_t start_ms, std::uint64_t end_ms) {
  return with_input({"-hide_banner", "-nostdin", "-loglevel", "error", "-ss", preview_seconds_text(start_ms)}, input,
                    {"-t", preview_seconds_text(end_ms - start_ms), "-map", "0:v:0", "-an", "-vf",
                     std::string(kClipFilter), "-c:v", "libx264", "-profile:v", "baseline", "-level:v", "3.1",
                     "-preset", "veryfast", "-crf", "27", "-maxrate", "900k", "-bufsize", "1800k", "-pix_fmt",
                     "yuv420p", "-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", "pipe:1"});
}

// Seeks before reading, like the clip, and stops after one picture. image2pipe puts the bare JPEG
// on standard output, so the bytes need no unpacking.
std::vector<std::string> preview_frame_args(const FfmpegInput& input, std::uint64_t timestamp_ms) {
  return with_input({"-hide_banner", "-nostdin", "-loglevel", "error", "-ss", preview_seconds_text(timestamp_ms)},
                    input,
                    {"-map", "0:v:0", "-frames:v", "1", "-vf", std::string(kFrameFilter), "-c:v", "mjpeg", "-q:v",
                     "4", "-f", "image2pipe", "pipe:1"});
}

base::Result<PreviewClipResult> render_video_preview_clip(PreviewJobRegistry& registry, os::Env& env,
                                                          dependencies::FfmpegLocator& ffmpeg,
                                                          std::string_view input_path, std::uint64_t start_ms,
                                                          std::uint64_t end_ms,
                                                          const std::optional<std::string>& request_id) {
  auto registration = register_preview_job(registry, request_id);
  if (!registration) return base::fail(std::move(registration.error()));
  // The order test comes first so that the subtraction cannot wrap. A range of exactly 30,000 ms
  // passes and 30,001 is refused; bounding the end bounds the start too.
  if (start_ms >= end_ms || end_ms - start_ms > kMaxPreviewClipMillis || end_ms > kMaxPreviewTimeMillis) {
    return base::fail(std::string(kPreviewInvalidRange));
  }
  auto checked = validate_media_input(env, input_path);
  if (!checked) return base::fail(std::move(checked.error()));
  const FfmpegInput input = video_ffmpeg_input(*checked);
  auto program = ffmpeg.require_path();
  if (!program) return base::fail(std::move(program.error()));

  // With no output named, ffmpeg prints its report on the input and exits with an error, so the
  // text on standard error decides here.
  const PreviewJob probe =
      make_job(env, *program, with_input({"-hide_banner", "-nostdin"}, input, {}), kClipProbeTimeLimit,
               kClipProbeOutputCap);
  // The registration is lent, not moved, because the encode below still needs it.
  auto probed = run_preview_job(probe, *registration);
  if (!probed) return base::fail(std::move(probed.error()));
  const std::string report = base::utf8_lossy(probed->stderr_bytes);
  if (ffmpeg_refused_input(report)) return base::fail(std::string(kMediaInvalidInput));
  // A report without a readable length skips this check, so such a video can still be previewed.
  if (const auto duration = parse_ffmpeg_duration(report)) {
    // One millisecond of tolerance: for a length of 10 seconds an end of 10,001 passes and 10,002
    // is refused.
    if (static_cast<double>(end_ms) > *duration * 1000.0 + 1.0) {
      return base::fail(std::string(kPreviewTimestampOutOfRange));
    }
  }

  const PreviewJob clip =
      make_job(env, *program, preview_clip_args(input, start_ms, end_ms), kClipTimeLimit, kClipOutputCap);
  // The registration is given away here and must not be used after this call.
  auto bytes = start_preview_job(clip, std::move(*registration));
  if (!bytes) return base::fail(std::move(bytes.error()));
  return PreviewClipResult{data_url("data:video/mp4;base64,", *bytes), start_ms, end_ms};
}

base::Result<PreviewFrameResult> render_video_preview_frame(PreviewJobRegistry& registry, os::Env& env,
                                                            dependencies::FfmpegLocator& ffmpeg,
                                                            std::string_view input_path, std::uint64_t timestamp_ms,
                                                            const std::optional<std::string>& request_id) {
  auto registration = register_preview_job(registry, request_id);
  if (!registration) return base::fail(std::move(registration.error()));
  auto checked = validate_media_input(env, input_path);
  if (!checked) return base::fail(std::move(checked.error()));
  // Tested after the path, so when both are bad the path's error is returned. Exactly 86,400,000
  // is still accepted. No probe runs for a frame, so the time is not compared with the video's
  // length.
  if (timestamp_ms > kMaxPreviewTimeMillis) return base::fail(std::string(kPreviewInvalidTimestamp));
  auto program = ffmpeg.require_path();
  if (!program) return base::fail(std::move(program.error()));

  const PreviewJob frame =
      make_job(env, *program, preview_frame_args(video_ffmpeg_input(*checked), timestamp_ms), kFrameTimeLimit,
               kFrameOutputCap);
  auto bytes = start_preview_job(frame, std::move(*registration));
  if (!bytes) return base::fail(std::move(bytes.error()));
  return PreviewFrameResult{data_url("data:image/jpeg;base64,", *bytes), timestamp_ms};
}

}  // namespace native_runtime::media
