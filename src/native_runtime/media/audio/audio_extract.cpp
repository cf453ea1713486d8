/*
 * Extracts one audio stream of a video by running ffmpeg into a work file and publishing that file
 * under a free name. The public entry wraps the whole run in the conversion guard; inside it the
 * request is checked first, then the duration is probed, ffmpeg runs, its outcome is judged and
 * the result is published. Progress events follow these stages, from "probe" at 0 to "done" at 1.
 * A stop request is looked for after each of the two child processes, before their results are
 * judged.
 */
#include "native_runtime/media/audio/audio_extract.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/core/conversion/conversion_job.h"
#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "native_runtime/media/audio/audio_services.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_report.h"
#include "native_runtime/media/ffmpeg_run.h"
#include "native_runtime/media/media_inputs.h"
#include "os/env.h"
#include "payload/record.h"
#include "payload/write.h"

namespace native_runtime::media::audio {

namespace {

namespace fs = std::filesystem;
namespace conversion = core::conversion;

struct StatusProgress {
  double progress = 0;
  std::string status;
};

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

}  // namespace

}  // namespace native_runtime::media::audio

template <>
struct payload::RecordTraits<native_runtime::media::audio::StatusProgress> {
  using T = native_runtime::media::audio::StatusProgress;
  static constexpr std::string_view name = "StatusProgress";
  static constexpr auto fields = std::tuple{payload::field("progress", &T::progress), payload::field("status", &T::status)};
};

namespace native_runtime::media::audio {

namespace {

// The steps after the guard was taken and the flag cleared.
base::Result<std::string> run_extraction(os::Env& env, dependencies::FfmpegLocator& ffmpeg,
                                         const conversion::EmitEvent& emit, const AudioExtractRequest& request) {
  auto checked = validate_media_input(env, request.input_path);
  if (!checked) return base::fail(std::move(checked.error()));
  const FfmpegInput input = video_ffmpeg_input(*checked);
  auto target = normalize_audio_extract_target(request.target_format);
  if (!target) return base::fail(std::move(target.error()));
  // An absent track passes here and becomes track 0 below; 31 is the highest index accepted.
  if (request.track_index && *request.track_index > kMaxAudioTrackIndex) return fail(kAudioExtractInvalidTrack);
  auto program = ffmpeg.require_path();
  if (!program) return base::fail(std::move(program.error()));
  auto folder = prepare_media_output_dir(env, request.output_dir);
  if (!folder) return base::fail(std::move(folder.error()));

  const ChildTracking tracking = track_as_conversion_child();
  emit_audio_extract_progress(emit, "probe", 0);
  const MediaProbe probe = probe_duration_tracked(env, *program, input, tracking);
  // Asked before the probe's answer is used, so a cancelled probe is reported as cancelled and not
  // as a refused input or an unknown duration.
  if (conversion::conversion_stop_requested()) {
    emit_audio_extract_progress(emit, "cancelled", 1);
    return fail(kAudioExtractCancelled);
  }
  if (probe.refused) {
    emit_audio_extract_progress(emit, "failed", 1);
    return fail(kMediaInvalidInput);
  }
  // An unknown duration becomes 0, which holds the "extract" events at 0.05 and does not stop the
  // run.
  const double duration = probe.duration.value_or(0);
  emit_audio_extract_progress(emit, "prepare", 0.05);

  const AudioEncoding encoding = audio_codec_args(*target, "medium");
  auto work = reserve_temp_work_file(env, *folder, encoding.extension);
  if (!work) return base::fail(std::move(work.error()));
  // From here on a work file exists, so a failure has to discard it as well as send the closing
  // "failed" event; the cancel branch below does the same with its own status.
  const auto failed = [&](std::string_view code) {
    work->staged.discard();
    emit_audio_extract_progress(emit, "failed", 1);
    return fail(code);
  };

  // The output path is already reserved, and without -y ffmpeg would stop at a file that exists.
  // The input arguments must come before the output options, because ffmpeg applies options to the
  // file that follows them.
  std::vector<std::string> args = {"-y"};
  const std::vector<std::string> read = ffmpeg_input_arguments(input);
  args.insert(args.end(), read.begin(), read.end());
  // The index counts audio streams only, from 0: track 1 gives "0:a:1", the second audio stream,
  // wherever the video streams stand. -vn keeps video out of the output.
  args.insert(args.end(),
              {"-vn", "-map", "0:a:" + std::to_string(request.track_index.value_or(0)), "-c:a", encoding.encoder});
  args.insert(args.end(), encoding.options.begin(), encoding.options.end());
  // Progress goes to standard output as key=value lines for the reader below, while -nostats keeps
  // the periodic status line out of standard error, whose text is searched for the cause of a
  // failure.
  args.insert(args.end(), {"-progress", "pipe:1", "-nostats", work->path.string()});
  auto child = start_ffmpeg(env, *program, std::move(args));
  if (!child) return failed(kAudioExtractFailed);
  // Registered as soon as the process id is known, so that a cancel can reach ffmpeg while it
  // runs.
  tracking.started(static_cast<std::uint32_t>(child->pid()));
  const FfmpegRunEnd end = run_ffmpeg_to_end(*child, read_audio_extract_progress(emit, duration), tracking);
  if (!end.status) return failed(kAudioExtractFailed);

  // Comes before the exit status is judged: an ffmpeg ended by a cancel would otherwise be
  // reported as a failed extraction.
  if (conversion::conversion_stop_requested()) {
    work->staged.discard();
    emit_audio_extract_progress(emit, "cancelled", 1);
    return fail(kAudioExtractCancelled);
  }
  // ffmpeg can exit with success after its last writes failed: its report decides too.
  if (const int error = os::output_error_in_report(end.stderr_text); error != 0) {
    work->staged.discard();
    if (std::string detail = os::output_fault_detail(error, work->path.parent_path(), 0); !detail.empty())
      return failed(std::string(kAudioExtractFailed) + detail);
  }
  if (!end.status->success()) {
    // A refused input is named first; the search for a missing track works on lower-cased text, so
    // the capitals in ffmpeg's wording do not matter.
    if (ffmpeg_refused_input(end.stderr_text)) return failed(kMediaInvalidInput);
    const std::string text = base::ascii_lower(end.stderr_text);
    const bool no_track =
        text.find("matches no streams") != std::string::npos || text.find("does not contain any stream") != std::string::npos;
    return failed(no_track ? kAudioExtractNoTrack : kAudioExtractFailed);
  }
  // A success status alone is not enough: a missing or empty work file is never published.
  auto written = env.file_info(work->path, os::Follow::Yes);
  if (!written || written->size == 0) return failed(kAudioExtractFailed);

  emit_audio_extract_progress(emit, "publish", 0.97);
  auto published = publish_extracted_audio(*work, *folder, media_output_stem(input.path), encoding.extension);
  if (!published) return failed(published.error());
  emit_audio_extract_progress(emit, "done", 1);
  return published;
}

}  // namespace

// For example, " mp3 " gives "MP3". ALAC is refused here although the shared encoder table has a
// row for it.
base::Result<std::string> normalize_audio_extract_target(std::string_view target) {
  std::string name = ascii_upper(base::trim_unicode(target));
  for (const std::string_view accepted : {"MP3", "AAC", "WAV", "FLAC", "OGG"}) {
    if (name == accepted) return name;
  }
  return fail(kAudioExtractInvalidTarget);
}

// An empty callback is allowed and makes this a no-op, so callers need no check of their own.
void emit_audio_extract_progress(const conversion::EmitEvent& emit, std::string_view status, double progress) {
  if (!emit) return;
  const StatusProgress payload{std::clamp(progress, 0.0, 1.0), std::string(status)};
  base::ignore_result(emit(kAudioExtractProgressEvent, payload::to_json(payload)),
                      "a notice only; a closed window needs none");
}

double audio_extract_progress(double seconds, double duration) {
  // Written as a negation so that NaN is caught along with zero and negative durations. With a
  // duration of 60, second 30 gives 0.05 + 0.5 = 0.55, and second 120 is held at 0.95, below the
  // 0.97 of "publish".
  if (!(duration > 0)) return 0.05;
  // Held at 0.95 itself: 0.05 + 0.9 is a hair above it in binary.
  return std::min(0.95, 0.05 + std::min(0.9, std::max(0.0, seconds / duration)));
}

// The returned reader keeps a reference to the callback, which must outlive it; the duration is
// copied. Lines without a time send nothing.
std::function<void(std::string_view)> read_audio_extract_progress(const conversion::EmitEvent& emit,
                                                                  double duration) {
  return [&emit, duration](std::string_view line) {
    if (const auto seconds = parse_progress_out_time(line)) {
      emit_audio_extract_progress(emit, "extract", audio_extract_progress(*seconds, duration));
    }
  };
}

// The published name is chosen by the numbered publisher, so the path is built from its answer and
// not from the stem. Bytes that are not valid UTF-8 are replaced in the returned text only, not in
// the file's name.
base::Result<std::string> publish_extracted_audio(MediaWorkFile& work, const fs::path& folder, std::string_view stem,
                                                  std::string_view extension) {
  auto name = publish_work_file_numbered(work.staged, std::string(stem) + "_audio", extension);
  if (!name) return base::fail(std::string(kMediaOutputPath));
  return base::utf8_lossy((folder / *name).string());
}

base::Result<std::string> extract_audio(base::Runtime& runtime, os::Env& env, dependencies::FfmpegLocator& ffmpeg,
                                        const conversion::EmitEvent& emit, const AudioExtractRequest& request) {
  // The lambda captures its arguments by reference, so they must stay valid until the guarded run
  // has ended.
  return conversion::run_guarded_conversion<std::string>(
      runtime, conversion::kConversionBusy, "Audio extraction worker failed: ",
      [&] { return run_extraction(env, ffmpeg, emit, request); });
}

}  // namespace native_runtime::media::audio
