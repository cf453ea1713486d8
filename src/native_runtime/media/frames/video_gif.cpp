/*
 * Turns a checked time range of a video into a GIF by one ffmpeg run. The guarded entry point
 * hands the whole job to run_gif, which validates the request, probes the duration, reserves a
 * work file in the output folder, runs ffmpeg on it and publishes the result under its final name.
 * The order matters: cheap refusals come before anything is created, and the work file exists
 * before ffmpeg starts. Until publishing, the work file belongs to the MediaWorkFile, so an early
 * return removes it unless it was released first.
 */
#include "native_runtime/media/frames/video_gif.h"

#include <array>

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

// Names are lower case because gif_preset compares them with lower-cased input. Down the table the
// palette grows; a lower bayer_scale gives a stronger dither pattern with less banding, and the
// last entry uses error diffusion instead.
constexpr std::array<GifPreset, 4> kPresets = {{
    {"tiny", 96, "bayer:bayer_scale=5"},
    {"small", 128, "bayer:bayer_scale=4"},
    {"balanced", 192, "bayer:bayer_scale=3"},
    {"high", 256, "sierra2_4a"},
}};

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

// Each refusal returns at once with its own code; those from the shared input and folder checks
// keep the "audio-extract" area.
base::Result<VideoGifOutcome> run_gif(os::Env& env, dependencies::FfmpegLocator& ffmpeg,
                                      const conversion::EmitEvent& emit, const VideoGifRequest& request) {
  auto checked = validate_media_input(env, request.input_path);
  if (!checked) return base::fail(std::move(checked.error()));
  const FfmpegInput input = video_ffmpeg_input(*checked);
  const std::uint64_t start = request.start_ms;
  const std::uint64_t end = request.end_ms;
  // The end <= start test stands before the subtraction because the values are unsigned: start
  // 5000 and end 4000 would otherwise wrap to a huge span. A span of exactly 30000 ms passes.
  if (end > kMaxGifEndMillis || end <= start || end - start > kMaxGifSpanMillis) return fail(kGifInvalidRange);
  const std::uint32_t frame_rate = request.frame_rate.value_or(kDefaultGifFrameRate);
  const std::uint32_t width = request.width.value_or(kDefaultGifWidth);
  // Both bounds are inclusive: 1 to 20 frames a second, 160 to 1920 pixels. The defaults 12 and
  // 640 pass through the same test.
  if (frame_rate < 1 || frame_rate > 20 || width < 160 || width > 1920) return fail(kGifInvalidSettings);
  auto preset = gif_preset(request.quality.value_or(default_gif_quality()));
  if (!preset) return base::fail(std::move(preset.error()));
  // This may create folders on disk, so it comes after the range, settings and preset checks; a
  // malformed request leaves nothing behind.
  auto folder = prepare_media_output_dir(env, request.output_dir);
  if (!folder) return base::fail(std::move(folder.error()));
  auto program = ffmpeg.require_path();
  if (!program) return base::fail(std::move(program.error()));
  const MediaProbe probe = probe_duration_tracked(env, *program, input, track_as_conversion_child());
  if (probe.refused) return fail(kMediaInvalidInput);
  const auto& duration = probe.duration;
  // An unknown or zero duration skips this test. The extra millisecond absorbs rounding of the
  // probed seconds: for 12.5 s the limit is 12501, so an end of 12501 passes and 12502 is refused.
  if (duration && *duration > 0 && static_cast<double>(end) > *duration * 1000.0 + 1.0) return fail(kGifOutOfRange);
  auto work = reserve_temp_work_file(env, *folder, ".gif");
  if (!work) return base::fail(std::move(work.error()));

  emit_phase_progress(emit, kVideoGifProgressEvent, "prepare", 0.05);
  const std::string filter = gif_filter_text(frame_rate, width, *preset);
  const FrameRun run = run_frame_ffmpeg(env, *program, video_gif_args(input, start, end, filter, work->path), *work);
  // Returning here drops the work file and with it whatever ffmpeg had written.
  if (run.end == FrameRunEnd::Cancelled) return fail(kGifCancelled);
  if (run.end == FrameRunEnd::Refused) return fail(kMediaInvalidInput);
  if (run.end == FrameRunEnd::Unreadable) work->staged.release();  // kept: nothing is known of it
  if (run.end != FrameRunEnd::Produced) return base::fail(std::string(kGifEngineFailed) + run.fault);
  // A file of exactly the limit is published; a larger one is removed before the refusal is
  // answered.
  if (run.size > request.max_output_bytes) {
    work->staged.discard();
    return fail(kGifOutputTooLarge);
  }

  emit_phase_progress(emit, kVideoGifProgressEvent, "publish", 0.92);
  auto published = publish_gif_output(*work, *folder, media_output_stem(input.path), start, end);
  if (!published) return base::fail(std::move(published.error()));
  emit_phase_progress(emit, kVideoGifProgressEvent, "complete", 1.0);
  // The width reported is the limit applied, not the measured width: a 320-pixel source under the
  // default still reports 640. The quality is the preset's own name, so " HIGH " comes back as
  // "high".
  return VideoGifOutcome{std::move(*published), start, end, end - start, frame_rate, width,
                         std::string(preset->name), run.size};
}

}  // namespace

// Has to name an entry of kPresets, since run_gif looks it up like any requested quality.
std::string default_gif_quality() { return "balanced"; }

base::Result<GifPreset> gif_preset(std::string_view quality) {
  const std::string name = base::ascii_lower(base::trim_unicode(quality));
  for (const GifPreset& preset : kPresets) {
    if (preset.name == name) return preset;
  }
  return fail(kGifInvalidQuality);
}

// The quotes around min() keep its comma from ending the filter. With width 640 a 1920x1080 source
// becomes 640x360, while a 320-pixel one keeps its width; h=-2 derives an even height from the
// aspect ratio. The stream is split because palettegen and paletteuse each consume one copy, and
// [out] is the label video_gif_args maps.
std::string gif_filter_text(std::uint32_t frame_rate, std::uint32_t width, const GifPreset& preset) {
  return "fps=" + std::to_string(frame_rate) + ",scale=w='min(" + std::to_string(width) +
         ",iw)':h=-2:flags=lanczos,split[a][b];[a]palettegen=max_colors=" + std::to_string(preset.colours) +
         ":stats_mode=diff[p];[b][p]paletteuse=dither=" + std::string(preset.dither) + ":diff_mode=rectangle[out]";
}

std::vector<std::string> video_gif_args(const FfmpegInput& input, std::uint64_t start_ms, std::uint64_t end_ms,
                                        const std::string& filter, const fs::path& work) {
  // The work file already exists, empty, so "-y" is needed for ffmpeg to write over it; "-nostdin"
  // stops it from waiting on a console.
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-y"};
  const std::vector<std::string> read = ffmpeg_input_arguments(input);
  args.insert(args.end(), read.begin(), read.end());
  // "-t" takes a length, not an end time: a clip from 5000 to 8000 ms passes 3000 ms, as seconds.
  // Both options stand after the input arguments and so apply to the output. "-loop 0" makes the
  // GIF repeat endlessly.
  args.insert(args.end(), {"-ss", preview_seconds_text(start_ms), "-t", preview_seconds_text(end_ms - start_ms),
                           "-filter_complex", filter, "-map", "[out]", "-loop", "0", work.string()});
  return args;
}

base::Result<std::string> publish_gif_output(MediaWorkFile& work, const fs::path& folder, std::string_view stem,
                                             std::uint64_t start_ms, std::uint64_t end_ms) {
  // A stem "trip" with 5000 and 8000 gives "trip_clip_5000-8000ms.gif".
  const std::string base_name =
      std::string(stem) + "_clip_" + std::to_string(start_ms) + "-" + std::to_string(end_ms) + "ms";
  auto name = publish_work_file_numbered(work.staged, base_name, ".gif");
  if (!name) {
    work.staged.release();  // kept as it is, whatever stopped the publishing
    return fail(kGifOutputPath);
  }
  // Paths are raw bytes on this platform, so the answer is made valid UTF-8; for a folder whose
  // name is not, the text differs from the real path.
  return base::utf8_lossy((folder / *name).string());
}

base::Result<VideoGifOutcome> extract_video_gif(base::Runtime& runtime, os::Env& env,
                                                dependencies::FfmpegLocator& ffmpeg,
                                                const conversion::EmitEvent& emit, const VideoGifRequest& request) {
  // The lambda holds references to the caller's arguments, so it may run only while this call
  // lasts.
  return conversion::run_guarded_conversion<VideoGifOutcome>(runtime, conversion::kConversionBusy,
                                                             "Video GIF worker failed: ",
                                                             [&] { return run_gif(env, ffmpeg, emit, request); });
}

}  // namespace native_runtime::media::frames
