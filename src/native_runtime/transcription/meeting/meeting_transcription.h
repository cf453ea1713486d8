#pragma once
// A meeting recording through the media pipeline as a named job: the job is
// registered before any file is touched, the recording may be at most
// 512 MiB and two hours long, both programs run under the job's watch, the
// job commits before publishing, and progress goes out as
// "meeting-transcription-progress" with the job's id.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/result.h"
#include "native_runtime/transcription/media/media_transcription.h"
#include "native_runtime/transcription/meeting/meeting_jobs.h"
#include "native_runtime/transcription/meeting/meeting_process.h"
#include "payload/record.h"

namespace native_runtime::transcription::meeting {

inline constexpr std::string_view kMeetingProgressEvent = "meeting-transcription-progress";
inline constexpr std::string_view kFile = "meeting:file";
inline constexpr std::string_view kFileLarge = "meeting:file-large";
inline constexpr std::string_view kDurationLimit = "meeting:duration-limit";

inline constexpr std::uint64_t kMaxMeetingInputBytes = 536870912;  // 512 MiB
// 7200 s of 16 kHz 16-bit mono plus 1024 bytes for the header; ffmpeg stops
// only at 7201 s, so a longer recording comes out above this.
inline constexpr std::uint64_t kMaxMeetingWavBytes = 7200ULL * 16000 * 2 + 1024;

struct MeetingTranscriptionProgress {
  std::string job_id;
  std::string phase;
  std::uint8_t progress = 0;
};

// {"jobId","phase","progress"} as "meeting-transcription-progress"; a failed
// emission is ignored.
void emit_meeting_transcription_progress(const core::conversion::EmitEvent& emit, std::string_view job_id,
                                         std::string_view phase, std::uint8_t progress);

// The job's steps of the pipeline, for one run.
class MeetingJobSteps final : public media::TranscriptionJob {
 public:
  MeetingJobSteps(os::Env& env, MeetingJobRegistry& registry, std::string job_id,
                  core::conversion::EmitEvent emit, MeetingProcessLimits limits = {});
  ~MeetingJobSteps() override;

  base::Status register_job() override;
  base::Status check_input(const std::filesystem::path& input, std::uint64_t bytes) override;
  base::Result<media::ProcessOutput> run_process(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments) override;
  base::Status check_wav(const std::filesystem::path& wav) override;
  base::Status commit() override;
  void emit_progress(std::string_view phase, std::uint8_t progress) override;
  void release() override;

 private:
  os::Env& env_;
  MeetingJobRegistry& registry_;
  const std::string job_id_;
  core::conversion::EmitEvent emit_;
  const MeetingProcessLimits limits_;
  std::optional<MeetingJobGuard> guard_;
};

// transcribe_meeting_media: the pipeline of `host` with the job `job_id` of
// `registry`.
base::Result<media::TranscriptionResult> transcribe_meeting_media(const media::MediaTranscriptionHost& host,
                                                                  MeetingJobRegistry& registry,
                                                                  std::string_view input_path,
                                                                  std::string_view output_dir,
                                                                  std::string_view language, std::string_view job_id,
                                                                  const MeetingProcessLimits& limits = {});

}  // namespace native_runtime::transcription::meeting

template <>
struct payload::RecordTraits<native_runtime::transcription::meeting::MeetingTranscriptionProgress> {
  using P = native_runtime::transcription::meeting::MeetingTranscriptionProgress;
  static constexpr std::string_view name = "MeetingTranscriptionProgress";
  static constexpr auto fields = std::tuple{payload::field("jobId", &P::job_id), payload::field("phase", &P::phase),
                                            payload::field("progress", &P::progress)};
};
