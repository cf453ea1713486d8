/*
 * Supplies the meeting-specific steps that the shared media pipeline calls: registering the job,
 * size limits, watched program runs, the commit and progress events. The guard ties them together:
 * register_job() fills it, run_process() and commit() use the job inside it, and release() or
 * destruction empties it and frees the registry slot. run_process() and commit() therefore need a
 * successful register_job() first and must not follow release().
 */
#include "native_runtime/transcription/meeting/meeting_transcription.h"

#include "os/env.h"
#include "payload/write.h"

namespace native_runtime::transcription::meeting {

MeetingJobSteps::MeetingJobSteps(os::Env& env, MeetingJobRegistry& registry, std::string job_id,
                                 core::conversion::EmitEvent emit, MeetingProcessLimits limits)
    : env_(env), registry_(registry), job_id_(std::move(job_id)), emit_(std::move(emit)), limits_(limits) {}

MeetingJobSteps::~MeetingJobSteps() = default;

base::Status MeetingJobSteps::register_job() {
  auto job = registry_.register_meeting_job(job_id_);
  if (!job) return std::unexpected(job.error());
  // The guard takes the job before the cancel check, so the failing path below frees the slot
  // simply by dropping it.
  guard_.emplace(registry_, std::move(*job));
  // A cancel remembered for this id ends the run before any file is touched;
  // the pipeline releases only jobs that registered cleanly.
  if (auto checked = check_meeting_job_cancelled(guard_->job()); !checked) {
    guard_.reset();
    return checked;
  }
  return {};
}

// The size passed in is ignored and asked for again here. Links are followed, so the limit applies
// to the recording itself; exactly 536,870,912 bytes still passes.
base::Status MeetingJobSteps::check_input(const std::filesystem::path& input, std::uint64_t) {
  auto info = env_.file_info(input, os::Follow::Yes);
  if (!info) return base::fail(std::string(kFile));
  if (info->size > kMaxMeetingInputBytes) return base::fail(std::string(kFileLarge));
  return {};
}

base::Result<media::ProcessOutput> MeetingJobSteps::run_process(const std::filesystem::path& program,
                                                                const std::vector<std::string>& arguments) {
  return run_meeting_job_process(env_, guard_->job(), program, arguments, limits_);
}

base::Status MeetingJobSteps::check_wav(const std::filesystem::path& wav) {
  auto info = env_.file_info(wav, os::Follow::No);
  if (!info) return base::fail(std::string(kFile));
  // The limit works out at 7,200 × 32,000 + 1,024 = 230,401,024 bytes. A recording cut at 7,201
  // seconds has 230,432,000 bytes of samples alone and is refused, so length is judged by size
  // without parsing the file.
  if (info->size > kMaxMeetingWavBytes) return base::fail(std::string(kDurationLimit));
  return {};
}

base::Status MeetingJobSteps::commit() { return commit_meeting_job(guard_->job()); }

void emit_meeting_transcription_progress(const core::conversion::EmitEvent& emit, std::string_view job_id,
                                         std::string_view phase, std::uint8_t progress) {
  // An empty callback is allowed and means that no progress is sent.
  if (!emit) return;
  const std::string payload =
      payload::to_json(MeetingTranscriptionProgress{std::string(job_id), std::string(phase), progress});
  base::ignore_result(emit(kMeetingProgressEvent, payload), "the window may be gone; the job goes on");
}

void MeetingJobSteps::emit_progress(std::string_view phase, std::uint8_t progress) {
  emit_meeting_transcription_progress(emit_, job_id_, phase, progress);
}

// Destroying the guard releases the job; a second call finds the guard empty and does nothing.
void MeetingJobSteps::release() { guard_.reset(); }

base::Result<media::TranscriptionResult> transcribe_meeting_media(const media::MediaTranscriptionHost& host,
                                                                  MeetingJobRegistry& registry,
                                                                  std::string_view input_path,
                                                                  std::string_view output_dir,
                                                                  std::string_view language, std::string_view job_id,
                                                                  const MeetingProcessLimits& limits) {
  // The steps live on this stack frame for a single run, so the slot is freed on return even if
  // the pipeline did not call release().
  MeetingJobSteps steps(host.env, registry, std::string(job_id), host.emit, limits);
  return media::run_media_transcription(host, input_path, output_dir, language, &steps);
}

}  // namespace native_runtime::transcription::meeting
