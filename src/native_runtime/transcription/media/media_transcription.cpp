/*
 * Runs one transcription from input path to published files, stopping at the first step that fails
 * and returning an error for it. Input, output folder, language, model and programs are checked
 * before the work folder is made, so a bad request ends early. ffmpeg and whisper-cli then hand
 * files to each other through that folder, and the transcripts reach the output folder only in the
 * last step. A null job means a plain run; a job adds its own checks and commit, and replaces the
 * child runner and the progress event.
 */
#include "native_runtime/transcription/media/media_transcription.h"

#include <optional>

#include "base/utf8.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/transcription/models/current_model.h"
#include "native_runtime/transcription/models/model_commands.h"
#include "native_runtime/transcription/models/work_files.h"
#include "os/env.h"
#include "payload/write.h"

namespace native_runtime::transcription::media {

namespace {

namespace fs = std::filesystem;

// Releases the job once, after whatever was declared after it.
class JobRelease {
 public:
  // The pointer is borrowed, so the job must outlive this object.
  explicit JobRelease(TranscriptionJob* job) : job_(job) {}
  // A copy would call release() a second time.
  JobRelease(const JobRelease&) = delete;
  JobRelease& operator=(const JobRelease&) = delete;
  ~JobRelease() {
    if (job_) job_->release();
  }

 private:
  TranscriptionJob* job_;
};

// Judges the entry itself and not where a link leads; a failed lookup counts as absent.
bool work_file_exists(os::Folder& work, std::string_view name) {
  return work.file_info(name, os::Follow::No).has_value();
}

// Both runners give the same ProcessOutput, so the steps after a child need not know which one ran
// it.
base::Result<ProcessOutput> run_child(os::Env& env, TranscriptionJob* job, const fs::path& program,
                                      const std::vector<std::string>& arguments) {
  if (job) return job->run_process(program, arguments);
  return run_transcription_process(env, program, arguments);
}

// Gives valid UTF-8 for the result's strings even when the path holds other bytes; the text then
// differs from the real path.
std::string path_text(const fs::path& path) { return base::utf8_lossy(path.native()); }

}  // namespace

void emit_transcription_progress(const MediaTranscriptionHost& host, TranscriptionJob* job, std::string_view phase,
                                 std::uint8_t progress) {
  if (job) {
    job->emit_progress(phase, progress);
    return;
  }
  // Calling an empty std::function would throw, so a host without an emitter is skipped.
  if (!host.emit) return;
  const std::string payload = payload::to_json(models::TranscriptionProgress{std::string(phase), progress});
  base::ignore_result(host.emit(kTranscriptionProgressEvent, payload), "the window may be gone; the run goes on");
}

base::Result<TranscriptionResult> run_media_transcription(const MediaTranscriptionHost& host,
                                                          std::string_view input_path, std::string_view output_dir,
                                                          std::string_view language, TranscriptionJob* job) {
  // Locals are destroyed in reverse order, so this must stay the first one: declared lower down,
  // it would let another conversion begin while this run still cleans up.
  auto guard = core::conversion::begin_conversion();
  if (!guard) return base::fail(std::string(core::conversion::kConversionBusy));
  // Lives at function scope because a local inside the `if` would release the job at the closing
  // brace. It is filled only after registration succeeds, so a refused job is not released.
  std::optional<JobRelease> job_release;
  if (job) {
    if (auto registered = job->register_job(); !registered) return std::unexpected(registered.error());
    job_release.emplace(job);
  }
  auto input = validate_transcription_input(host.env, input_path);
  if (!input) return std::unexpected(input.error());
  if (job) {
    auto info = host.env.file_info(*input, os::Follow::Yes);
    // A size that cannot be read is passed as 0, which leaves the verdict to the job.
    if (auto checked = job->check_input(*input, info ? info->size : 0); !checked) {
      return std::unexpected(checked.error());
    }
  }
  auto output = models::validate_transcription_output_dir(host.env, output_dir);
  if (!output) return std::unexpected(output.error());
  auto mapped_language = normalize_transcription_language(language);
  if (!mapped_language) return std::unexpected(mapped_language.error());

  auto current = models::installed_current_transcription_model(host.env, host.catalogue);
  if (!current) return std::unexpected(current.error());

  // A missing locator becomes an ordinary error, so both cases end in kFfmpegUnavailable; the
  // locator's own reason is dropped.
  auto ffmpeg = host.ffmpeg_path ? host.ffmpeg_path() : base::Result<fs::path>(base::fail("no ffmpeg locator"));
  if (!ffmpeg) return base::fail(std::string(kFfmpegUnavailable));
  auto whisper = models::locate_whisper_cli(host.env, host.engine);
  if (!whisper) return base::fail(std::string(kEngineUnavailable));

  auto workspace = create_transcription_workspace(host.env);
  if (!workspace) return std::unexpected(workspace.error());
  if (host.workspace_made) host.workspace_made(workspace->path());
  auto staged = models::stage_transcription_model(host.env, workspace->folder(), workspace->path(), current->path);
  if (!staged) return std::unexpected(staged.error());

  emit_transcription_progress(host, job, "preparing", 5);
  const fs::path wav = workspace->path() / kWavName;
  auto prepared = run_child(host.env, job, *ffmpeg, ffmpeg_arguments(*input, wav, job != nullptr));
  if (!prepared) {
    // The plain runner reports kEngineFailed for whichever program it could not run. Here that was
    // ffmpeg, so the code becomes kPrepareFailed; others, such as kCancelled, pass unchanged.
    if (prepared.error() == kEngineFailed) return base::fail(std::string(kPrepareFailed));
    return std::unexpected(prepared.error());
  }
  // After a signal exit_code is empty, and an empty optional does not equal 0, so a killed child
  // counts as failed.
  if (auto failure = ffmpeg_failure_code(prepared->exit_code == 0, work_file_exists(workspace->folder(), kWavName),
                                         prepared->stderr_bytes)) {
    return base::fail(std::move(*failure));
  }
  if (job) {
    if (auto checked = job->check_wav(wav); !checked) return std::unexpected(checked.error());
  }

  emit_transcription_progress(host, job, "transcribing", 15);
  auto transcribed = run_child(host.env, job, *whisper,
                               whisper_arguments(*staged, wav, *mapped_language, workspace->path() / kOutputBase));
  if (!transcribed) return std::unexpected(transcribed.error());
  // An exit code of 0 is not enough: publishing needs all three files.
  const bool outputs_exist = work_file_exists(workspace->folder(), kJsonOutput) &&
                             work_file_exists(workspace->folder(), kSrtOutput) &&
                             work_file_exists(workspace->folder(), kTextOutput);
  if (auto failure = whisper_failure_code(transcribed->exit_code == 0, outputs_exist, transcribed->stderr_bytes)) {
    return base::fail(std::move(*failure));
  }
  // The commit stands between the finished outputs and the first write to the output folder, so a
  // job that refuses here leaves no transcript behind.
  if (job) {
    if (auto committed = job->commit(); !committed) return std::unexpected(committed.error());
  }

  emit_transcription_progress(host, job, "publishing", 95);
  // Done in the work folder, so what gets published is already final.
  if (auto simplified = simplify_transcript_outputs(workspace->folder()); !simplified) {
    return std::unexpected(simplified.error());
  }
  const std::string stem = models::transcript_file_stem(*input);
  auto published = publish_transcripts(workspace->folder(), *output, stem);
  if (!published) return std::unexpected(published.error());
  emit_transcription_progress(host, job, "complete", 100);
  return TranscriptionResult{current->model.id, path_text(published->json), path_text(published->srt),
                             path_text(published->text)};
}

}  // namespace native_runtime::transcription::media
