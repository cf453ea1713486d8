#pragma once
// A media file's speech into three transcript files: its first audio
// stream made a 16 kHz mono WAV by ffmpeg, whisper-cli run on it with the
// current model, traditional Chinese in the outputs made simplified, and
// the JSON, SubRip and text outputs published beside each other under
// names that replace nothing. The run is a file conversion: it holds the
// program-wide conversion state throughout, and cancel_convert ends it.
// Every way out removes the work folder and releases what the run took.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/conversion/convert_progress.h"
#include "native_runtime/transcription/media/transcription_steps.h"
#include "native_runtime/transcription/models/catalogue.h"
#include "native_runtime/transcription/models/engine_files.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace native_runtime::transcription::media {

inline constexpr std::string_view kTranscriptionProgressEvent = "transcription-progress";

struct TranscriptionResult {
  std::string model_id;
  std::string raw_json_path;
  std::string raw_srt_path;
  std::string raw_txt_path;
};

// The steps only a meeting job takes, filled in by the meeting jobs: its
// registration, its own limits, the runner that ends its child on a cancel
// or time-out, its commit and its own progress event. release() runs once,
// after the work folder has gone and before the conversion state is
// released, whenever register_job() succeeded.
class TranscriptionJob {
 public:
  virtual ~TranscriptionJob() = default;
  // Registers the job; a job cancelled already fails with kCancelled.
  virtual base::Status register_job() = 0;
  virtual base::Status check_input(const std::filesystem::path& input, std::uint64_t bytes) = 0;
  virtual base::Result<ProcessOutput> run_process(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments) = 0;
  virtual base::Status check_wav(const std::filesystem::path& wav) = 0;
  virtual base::Status commit() = 0;
  virtual void emit_progress(std::string_view phase, std::uint8_t progress) = 0;
  virtual void release() = 0;
};

struct MediaTranscriptionHost {
  os::Env& env;
  models::TranscriptionCatalogue catalogue;
  models::EngineLocation engine;
  // The ffmpeg executable, or why there is none.
  std::function<base::Result<std::filesystem::path>()> ffmpeg_path;
  // To every window.
  core::conversion::EmitEvent emit;
  // Called once the work folder exists (tests plant things there).
  std::function<void(const std::filesystem::path&)> workspace_made;
};

// Without a job: "transcription-progress" with {"phase","progress"}; with a
// job, the job's own event. A failed emission is ignored.
void emit_transcription_progress(const MediaTranscriptionHost& host, TranscriptionJob* job, std::string_view phase,
                                 std::uint8_t progress);

base::Result<TranscriptionResult> run_media_transcription(const MediaTranscriptionHost& host,
                                                          std::string_view input_path, std::string_view output_dir,
                                                          std::string_view language, TranscriptionJob* job = nullptr);

}  // namespace native_runtime::transcription::media

template <>
struct payload::RecordTraits<native_runtime::transcription::media::TranscriptionResult> {
  using R = native_runtime::transcription::media::TranscriptionResult;
  static constexpr std::string_view name = "TranscriptionResult";
  static constexpr auto fields =
      std::tuple{payload::field("model_id", &R::model_id), payload::field("raw_json_path", &R::raw_json_path),
                 payload::field("raw_srt_path", &R::raw_srt_path), payload::field("raw_txt_path", &R::raw_txt_path)};
};
