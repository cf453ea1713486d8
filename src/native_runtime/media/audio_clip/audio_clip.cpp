/*
 * Cuts one span out of an audio file by running ffmpeg at most twice. The command runs run_trim
 * under the conversion guard; it refuses bad times, inputs and folders before probing the
 * duration, then gathers what both attempts share in a ClipJob. Each attempt writes its own work
 * file and either settles the answer or leaves it empty, and only an empty answer from the stream
 * copy leads to the MP3 encode. Stop requests are tested after the probe and after each finished
 * run, ahead of any reading of the result, so that a cancelled run is not taken for a failed one.
 */
#include "native_runtime/media/audio_clip/audio_clip.h"

#include <charconv>
#include <cmath>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/core/conversion/conversion_job.h"
#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "native_runtime/media/audio/audio_services.h"
#include "native_runtime/media/ffmpeg_run.h"
#include "os/env.h"
#include "os/outputs.h"

namespace native_runtime::media::audio_clip {

namespace {

namespace fs = std::filesystem;
namespace conversion = core::conversion;
namespace media = native_runtime::media;
namespace audio = native_runtime::media::audio;

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

// The shared audio output's failure as this tool's code, keeping the cause
// it names (a full, read-only or vanished folder).
std::unexpected<std::string> output_path_failure(std::string_view audio_error) {
  // Only what follows the shared prefix is carried over, now behind this tool's own code. An error
  // without that prefix leaves the cause empty, and the caller gets the bare code.
  std::string_view cause = audio_error;
  if (cause.starts_with(audio::kAudioOutputPath)) cause.remove_prefix(audio::kAudioOutputPath.size());
  else cause = {};
  return base::fail(std::string(kClipOutputPath) + std::string(cause));
}

// Shared by both attempts, which only read it. The environment is borrowed, so a job must not
// outlive the call that built it.
struct ClipJob {
  os::Env& env;
  fs::path ffmpeg;
  media::FfmpegInput input;
  audio::AudioOutputDir folder;
  std::string base_name;
  double start = 0;
  // A duration in seconds, not the end time: a selection from 12.5 to 20 has start 12.5 and length
  // 7.5.
  double length = 0;
};

// How one attempt ended: an answer for the caller, or a failed run whose
// standard error the next step may quote.
struct Attempt {
  std::optional<base::Result<AudioClipResult>> answer;
  std::string stderr_text;
};

// A filled answer, good or bad, ends the trim; an empty one tells run_trim that another way of
// coding may still work. The extension names the work file and thereby the container ffmpeg
// writes.
Attempt run_attempt(const ClipJob& job, std::string_view extension, bool encode) {
  auto work = audio::audio_output_candidate_path(job.env, job.folder.canonical, extension);
  if (!work) return {output_path_failure(work.error()), {}};
  auto args = encode ? clip_encode_args(job.input, job.start, job.length, work->path.string())
                     : clip_copy_args(job.input, job.start, job.length, work->path.string());
  auto child = media::start_ffmpeg(job.env, job.ffmpeg, std::move(args));
  if (!child) return {fail(kClipFailed), {}};
  const media::ChildTracking tracking = media::track_as_conversion_child();
  // The child is registered before its output is awaited, so that a cancel during the run has a
  // process to end.
  tracking.started(static_cast<std::uint32_t>(child->pid()));
  media::FfmpegRunEnd end = media::run_ffmpeg_to_end(*child, {}, tracking);
  if (!end.status) return {fail(kClipFailed), {}};
  // Tested before the exit status is judged: a run ended by a cancel also looks like a failed copy
  // and would otherwise start the encode.
  if (conversion::conversion_stop_requested()) return {fail(kClipCancelled), {}};
  auto written = job.env.file_info(work->path, os::Follow::No);
  // The input's content refused: no second attempt reads it either.
  if (!end.succeeded() && media::ffmpeg_refused_input(end.stderr_text)) return {fail(kClipInvalidInput), {}};
  // ffmpeg's report of a full or read-only disk ends the trim with that cause,
  // also after an exit with success; no second attempt would fare better.
  if (os::output_error_in_report(end.stderr_text) != 0) {
    // A size that cannot be read is passed on as 0. When no fault is made out of the report,
    // control falls through to the ordinary test of the output.
    auto size = job.env.file_info(job.input.path, os::Follow::Yes);
    if (auto fault = media::ffmpeg_output_failure(kClipFailed, end.stderr_text, work->staged, job.folder.canonical,
                                                  size ? size->size : 0)) {
      return {base::fail(std::move(*fault)), {}};
    }
  }
  // Success with a missing or empty work file counts as a failed attempt, so an empty stream copy
  // still leads to the encode.
  if (end.succeeded() && written && written->size > 0) {
    auto published = audio::resolve_audio_output_path(*work, job.folder, job.base_name, extension);
    if (!published) {
      // A clip that cannot be published is a final answer: the folder is at fault, and coding the
      // audio differently would not change that.
      return {base::fail(std::string(kClipOutputPath) + media::output_folder_fault(job.env, job.folder.as_sent)), {}};
    }
    return {AudioClipResult{true, std::move(*published), std::nullopt}, {}};
  }
  return {std::nullopt, std::move(end.stderr_text)};  // the work file goes with `work`
}

base::Result<AudioClipResult> run_trim(os::Env& env, dependencies::FfmpegLocator& ffmpeg,
                                       const AudioClipRequest& request) {
  const double start = request.start_time;
  const double end = request.end_time;
  // The finiteness tests keep NaN and infinities out of the later arithmetic and ffmpeg's
  // arguments. An empty span is refused too: start 5 with end 5 fails the last test.
  if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || !(start < end)) {
    return fail(kClipInvalidSelection);
  }
  auto program = ffmpeg.require_path();
  if (!program) return base::fail(std::move(program.error()));
  // The validator takes a list; a list of one is passed, and front() below relies on getting that
  // one path back.
  auto inputs = audio::validate_audio_inputs(env, {request.input_path});
  if (!inputs) return base::fail(audio_clip_invalid_input_error(inputs.error()));
  const fs::path input = inputs->front();
  auto info = env.file_info(input, os::Follow::No);
  if (!info) return fail(kClipInvalidInput);
  // The limit is inclusive, and is tested before ffmpeg is started on the input.
  if (info->size > kMaxClipInputBytes) return fail(kClipInputTooLarge);
  auto folder = audio::prepare_audio_output_dir(env, request.output_dir);
  if (!folder) return output_path_failure(folder.error());

  const media::FfmpegInput read = audio::audio_ffmpeg_input(input);
  const media::MediaProbe probe = media::probe_duration_tracked(env, *program, read, media::track_as_conversion_child());
  // A cancel may have ended the probe; it is answered as a cancel.
  if (conversion::conversion_stop_requested()) return fail(kClipCancelled);
  if (probe.refused) return fail(kClipInvalidInput);
  const auto& duration = probe.duration;
  // The probe must give a usable length, because the selection is checked against it next. An
  // absent, infinite, NaN, zero or negative one is refused.
  if (!duration || !std::isfinite(*duration) || !(*duration > 0)) return fail(kClipInvalidInput);
  if (*duration > kMaxClipInputSeconds) return fail(kClipAudioTooLong);
  // Only the end has a tolerance, for times rounded slightly past the probed length. With a
  // duration of 10 s, an end of 10.04 passes and 10.06 does not, while a start of 10 is refused.
  if (start >= *duration || end > *duration + kClipEndTolerance) return fail(kClipInvalidSelection);

  std::string extension = input.extension().string();
  // The extension includes its dot, so a size below 2 means there is none or a lone dot, and the
  // copy would have no format to name.
  if (extension.size() < 2 || !base::is_valid_utf8(extension)) return fail(kClipInvalidInput);
  // The program and the folder are moved into the job; from here on they may be read only through
  // it.
  ClipJob job{env, std::move(*program), read, std::move(*folder), audio::audio_output_stem(input) + "_clip", start,
              end - start};

  // The extension is lowered for the output, so "Song.FLAC" is copied into a ".flac" file.
  Attempt copy = run_attempt(job, base::ascii_lower(extension), false);
  if (copy.answer) return std::move(*copy.answer);
  Attempt encode = run_attempt(job, ".mp3", true);
  if (encode.answer) return std::move(*encode.answer);
  // Two failed runs are a normal result with success false and a message, unlike the refusals
  // above, which are returned as error codes.
  return AudioClipResult{false, "", audio::audio_convert_failure_message(encode.stderr_text)};
}

}  // namespace

std::string clip_time_text(double seconds) {
  // Large enough for any double in fixed notation: the largest has 309 digits before the point and
  // the smallest needs a little over 320 characters. The conversion therefore cannot run out of
  // room, and its error code is not consulted.
  char buffer[400];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

namespace {

// "-y", the input's arguments, then the span.
std::vector<std::string> clip_span_args(const media::FfmpegInput& input, double start, double length) {
  // Lets ffmpeg write to an existing work path without stopping to ask.
  std::vector<std::string> args = {"-y"};
  const std::vector<std::string> read = media::ffmpeg_input_arguments(input);
  args.insert(args.end(), read.begin(), read.end());
  // Placed after the input's arguments, both options belong to the output: "-ss" drops what lies
  // before the start, and "-t" takes a length rather than an end time.
  args.insert(args.end(), {"-ss", clip_time_text(start), "-t", clip_time_text(length)});
  return args;
}

}  // namespace

std::vector<std::string> clip_copy_args(const media::FfmpegInput& input, double start, double length,
                                        const std::string& work) {
  std::vector<std::string> args = clip_span_args(input, start, length);
  // A copied FLAC stream keeps the source's header, which states the whole
  // song's length; coding the clip again is just as lossless and writes its own.
  if (base::ascii_lower(fs::path(work).extension().string()) == ".flac") {
    args.insert(args.end(), {"-c:a", "flac", work});
  } else {
    args.insert(args.end(), {"-c", "copy", work});
  }
  return args;
}

std::vector<std::string> clip_encode_args(const media::FfmpegInput& input, double start, double length,
                                          const std::string& work) {
  std::vector<std::string> args = clip_span_args(input, start, length);
  // libmp3lame reads this as a variable bit rate quality, where lower numbers mean better sound.
  args.insert(args.end(), {"-c:a", "libmp3lame", "-q:a", "2", work});
  return args;
}

std::string audio_clip_invalid_input_error(std::string_view) { return std::string(kClipInvalidInput); }

base::Result<AudioClipResult> trim_audio(base::Runtime& runtime, os::Env& env, dependencies::FfmpegLocator& ffmpeg,
                                         const AudioClipRequest& request) {
  // The job borrows the environment, the locator and the request by reference, so it has to be
  // finished before this call returns.
  return conversion::run_guarded_conversion<AudioClipResult>(runtime, conversion::kConversionBusy,
                                                             "Audio trimming worker failed: ",
                                                             [&] { return run_trim(env, ffmpeg, request); });
}

}  // namespace native_runtime::media::audio_clip
