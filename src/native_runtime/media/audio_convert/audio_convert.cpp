/*
 * Converts a list of audio files one by one with ffmpeg and collects a count, a path or an error
 * for each. The command takes the conversion guard and runs run_audio_convert_batch, which checks
 * the whole request first and fixes its decisions in a Batch. convert_one then takes each file
 * through probe, space check, ffmpeg run and publishing, and reports back a FileOutcome. The batch
 * loop alone turns outcomes into counts and final events, while convert_one sends the preparing
 * event and connects the reader of ffmpeg's progress.
 */
#include "native_runtime/media/audio_convert/audio_convert.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/core/conversion/conversion_job.h"
#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "native_runtime/media/audio/audio_services.h"
#include "native_runtime/media/ffmpeg_run.h"
#include "os/env.h"

namespace native_runtime::media::audio_convert {

namespace {

namespace fs = std::filesystem;
namespace conversion = core::conversion;
namespace media = native_runtime::media;
namespace audio = native_runtime::media::audio;

// Upper case, because the requested format is trimmed and raised before it is looked up here. The
// same spellings are compared again in convert_one and audio_convert_args, so a changed name must
// change there too.
constexpr std::string_view kTargets[] = {"MP3", "AAC", "WAV", "OGG", "FLAC", "ALAC"};

// Everything the batch decided before its first file.
struct Batch {
  // The environment and the event sink are borrowed and must outlive the batch; the other members
  // are its own.
  os::Env& env;
  const conversion::EmitEvent& emit;
  fs::path ffmpeg;
  audio::AudioOutputDir folder;
  std::string target;
  std::string quality;
  // Supplies the extension for work and published files. audio_convert_args looks the encoding up
  // again from target and quality, so these three members must stay in agreement.
  audio::AudioEncoding encoding;
  std::uint64_t total = 0;
};

// How one file ended: published, failed with a text, or the batch cancelled.
struct FileOutcome {
  // Read in a fixed order by the batch loop: cancelled first, then published, and the error only
  // when neither is set.
  std::optional<std::string> published;
  std::string error;
  bool cancelled = false;
};

FileOutcome file_failed(std::string error) { return {std::nullopt, std::move(error), false}; }
FileOutcome batch_cancelled() { return {std::nullopt, {}, true}; }

std::string file_name_of(const fs::path& input) {
  std::string name = input.filename().string();
  // The name goes into events and error texts, so one that is empty or not valid UTF-8 is replaced
  // by a plain word. The file itself is still opened by its path.
  if (name.empty() || !base::is_valid_utf8(name)) return "audio";
  return name;
}

void emit_file_progress(const Batch& batch, const std::string& name, std::uint64_t current, double progress,
                        std::string_view status) {
  conversion::emit_convert_progress(batch.emit, {name, current, batch.total, progress, std::string(status)});
}

// A failure ends only this file, and the loop goes on to the next; a cancelled outcome ends the
// batch.
FileOutcome convert_one(const Batch& batch, const fs::path& input, const std::string& name, std::uint64_t current) {
  // Catches a cancel that came between two files, before an event is sent or a process started for
  // the next one.
  if (conversion::conversion_stop_requested()) return batch_cancelled();
  emit_file_progress(batch, name, current, 0, conversion::kStatusPreparing);
  const media::ChildTracking tracking = media::track_as_conversion_child();
  const media::FfmpegInput read = audio::audio_ffmpeg_input(input);
  const media::MediaProbe probe = media::probe_duration_tracked(batch.env, batch.ffmpeg, read, tracking);
  // A cancel may have cut the probe short, so its result is not looked at until this has been
  // ruled out.
  if (conversion::conversion_stop_requested()) return batch_cancelled();
  // Content that none of the audio readers takes is refused like a name of
  // the wrong kind.
  if (probe.refused) return file_failed(std::string(audio::kAudioInvalidInput));
  // An unknown duration does not refuse the file. It becomes 0, which skips the space check below
  // and keeps the reported share at 0 during the run.
  const double duration = probe.duration.value_or(0);

  // Uncompressed output has a size known in advance (16-bit stereo at 44.1
  // kHz, about): a disk without that room is told before ffmpeg starts.
  if (batch.target == "WAV" && duration > 0) {
    constexpr double kWavBytesPerSecond = 44'100.0 * 2 * 2;
    // 44,100 samples of 2 channels at 2 bytes make 176,400 bytes a second, so a 60 s file asks for
    // 10,584,000 bytes.
    const auto needed = static_cast<std::uint64_t>(duration * kWavBytesPerSecond);
    if (auto short_of = os::missing_space_detail(batch.folder.canonical, needed)) {
      return file_failed("audio-convert:failed" + *short_of);
    }
  }
  // The work file's life is tied to this object: each early return below drops it, and only
  // publishing at the end turns it into an output.
  auto work = audio::audio_output_candidate_path(batch.env, batch.folder.canonical, batch.encoding.extension);
  if (!work) return file_failed(std::move(work.error()));
  auto child = media::start_ffmpeg(batch.env, batch.ffmpeg,
                                   audio_convert_args(read, batch.target, batch.quality, work->path.string()));
  if (!child) return file_failed(std::string(kAudioConvertFailed));
  // The process is made known for cancelling before the blocking run begins.
  tracking.started(static_cast<std::uint32_t>(child->pid()));
  const media::FfmpegRunEnd end = media::run_ffmpeg_to_end(
      *child, forward_ffmpeg_progress(batch.emit, name, current, batch.total, duration), tracking);

  // Must come before the exit status is judged, or a run ended by a cancel would be counted as a
  // failed file and the batch would go on.
  if (conversion::conversion_stop_requested()) return batch_cancelled();  // the work file goes with `work`
  // ffmpeg can exit with success after its last writes failed ("Error
  // writing trailer ...: No space left on device"): its report decides too.
  if (!end.succeeded() || os::output_error_in_report(end.stderr_text) != 0) {
    // The causes are tried from the most specific: refused content, then an output fault such as a
    // full disk, then a message drawn from ffmpeg's own report. Refused content is considered only
    // when the exit failed as well.
    if (!end.succeeded() && media::ffmpeg_refused_input(end.stderr_text)) {
      return file_failed(std::string(audio::kAudioInvalidInput));
    }
    // Follows links to measure the audio itself; an unreadable size is given as 0.
    auto size = batch.env.file_info(input, os::Follow::Yes);
    if (auto fault = media::ffmpeg_output_failure("audio-convert:failed", end.stderr_text, work->staged,
                                                  batch.folder.canonical, size ? size->size : 0)) {
      return file_failed(std::move(*fault));
    }
    return file_failed(audio::audio_convert_failure_message(end.stderr_text));
  }
  auto written = batch.env.file_info(work->path, os::Follow::No);
  // A clean exit is not enough: a missing or empty work file is a failure and is never published.
  if (!written || written->size == 0) return file_failed(std::string(kAudioConvertFailed));
  auto published =
      audio::resolve_audio_output_path(*work, batch.folder, audio::audio_output_stem(input), batch.encoding.extension);
  if (!published) return file_failed(std::move(published.error()));
  return {std::move(*published), {}, false};
}

}  // namespace

std::vector<std::string> audio_convert_args(const media::FfmpegInput& input, const std::string& target,
                                            const std::string& quality, const std::string& work) {
  // The encoder's options go after the input, because ffmpeg applies options to the file named
  // next, here the work file at the end.
  const audio::AudioEncoding encoding = audio::audio_codec_args(target, quality);
  std::vector<std::string> args = {"-y"};
  const std::vector<std::string> read = media::ffmpeg_input_arguments(input);
  args.insert(args.end(), read.begin(), read.end());
  args.insert(args.end(), {"-c:a", encoding.encoder});
  args.insert(args.end(), encoding.options.begin(), encoding.options.end());
  if (target == "AAC" || target == "ALAC" || target == "OGG") args.emplace_back("-vn");
  // Progress goes to standard output as lines for the reader, and the usual running statistics are
  // switched off, which keeps standard error for the messages that are examined after the run.
  args.insert(args.end(), {"-progress", "pipe:1", "-nostats", work});
  return args;
}

std::function<void(std::string_view)> forward_ffmpeg_progress(const conversion::EmitEvent& emit, std::string file_name,
                                                              std::uint64_t current, std::uint64_t total,
                                                              double duration) {
  return media::converting_events(emit, std::move(file_name), current, total, duration);
}

base::Result<AudioConvertBatchResult> run_audio_convert_batch(os::Env& env, dependencies::FfmpegLocator& ffmpeg,
                                                              const conversion::EmitEvent& emit,
                                                              const AudioConvertRequest& request) {
  // The order of these checks decides which error a request with several faults gets: inputs,
  // folder, target, quality, then ffmpeg. Any of them refuses the whole batch before a single
  // event is sent.
  auto inputs = audio::validate_audio_inputs(env, request.input_paths);
  if (!inputs) return base::fail(std::move(inputs.error()));
  auto folder = audio::prepare_audio_output_dir(env, request.output_dir);
  if (!folder) return base::fail(std::move(folder.error()));
  // Case and surrounding blanks do not matter: " mp3 " becomes "MP3".
  const std::string target = media::ascii_upper(base::trim_unicode(request.target_format));
  if (std::find(std::begin(kTargets), std::end(kTargets), target) == std::end(kTargets)) {
    return base::fail(std::string(kAudioConvertInvalidTarget));
  }
  auto quality = audio::parse_audio_quality(request.quality);
  if (!quality) return base::fail(std::move(quality.error()));
  auto program = ffmpeg.require_path();
  if (!program) return base::fail(std::move(program.error()));

  // The program and folder are moved in, so the loop reads them through the batch. The total is
  // the number of validated inputs and stays fixed.
  Batch batch{env, emit, std::move(*program), std::move(*folder), target, *quality,
              audio::audio_codec_args(target, *quality), inputs->size()};
  AudioConvertBatchResult result;
  result.output_dir = batch.folder.as_sent;
  result.output_paths.reserve(inputs->size());
  std::uint64_t current = 0;
  for (const fs::path& input : *inputs) {
    // Counts from 1, so three files are reported as 1, 2 and 3 of 3.
    ++current;
    const std::string name = file_name_of(input);
    FileOutcome outcome = convert_one(batch, input, name, current);
    // Only the error is returned. The counts and paths gathered so far are dropped, though files
    // already published are not removed here.
    if (outcome.cancelled) return base::fail(std::string(kAudioConvertCancelled));
    if (outcome.published) {
      // Sent only after publishing, so a done event means the output exists under its final name.
      emit_file_progress(batch, name, current, 1, conversion::kStatusDone);
      ++result.success_count;
      result.output_paths.push_back(std::move(*outcome.published));
    } else {
      ++result.fail_count;
      // Paths and errors each keep the order of the inputs but sit in separate lists, so the name
      // in front is what ties an error to its file.
      result.errors.push_back(name + ": " + outcome.error);
      // A failed file also reports a share of 1: it is finished, and the status tells the
      // difference.
      emit_file_progress(batch, name, current, 1, conversion::kStatusError);
    }
  }
  return result;
}

base::Result<AudioConvertBatchResult> convert_audio_batch(base::Runtime& runtime, os::Env& env,
                                                          dependencies::FfmpegLocator& ffmpeg,
                                                          const conversion::EmitEvent& emit,
                                                          const AudioConvertRequest& request) {
  // The lambda borrows its arguments by reference, so the job must end before this call returns.
  return conversion::run_guarded_conversion<AudioConvertBatchResult>(
      runtime, conversion::kConversionBusy, "Audio conversion worker failed: ",
      [&] { return run_audio_convert_batch(env, ffmpeg, emit, request); });
}

}  // namespace native_runtime::media::audio_convert
