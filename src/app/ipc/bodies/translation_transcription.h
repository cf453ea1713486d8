#pragma once
// Bodies of the commands of local translation and transcription. The command wrappers read the
// arguments and call these; each returns its answer or an error text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/argument_records.h"
#include "app/ipc/bodies/common_answers.h"
#include "app/ipc/body_types.h"
#include "base/result.h"
#include "payload/json.h"
#include "payload/record.h"
#include "payload/shared_records.h"

namespace native_runtime::local_translation {
struct TranslationState;
}
namespace native_runtime::transcription_runtime {
struct TeleprompterRecognitionState;
struct MeetingRecognitionState;
}  // namespace native_runtime::transcription_runtime

namespace app::ipc::bodies {

struct TranscriptionModel {
  std::string id;
  std::string display_name;
  std::uint64_t bytes = 0;
  bool installed = false;
  bool current = false;
};

struct TeleprompterTranscript {
  std::string text;
  std::optional<float> confidence;
  std::string model_id;
};

// Managed states, created empty at start-up.
std::shared_ptr<::native_runtime::local_translation::TranslationState> make_translation_state();
std::shared_ptr<::native_runtime::transcription_runtime::TeleprompterRecognitionState>
make_teleprompter_recognition_state();
std::shared_ptr<::native_runtime::transcription_runtime::MeetingRecognitionState> make_meeting_recognition_state();

base::Result<bool> cancel_meeting_transcription(const std::string& job_id);
base::Result<bool> check_transcription_engine();
base::Status delete_transcription_model(const std::string& model_id);
base::Result<payload::ModelDownloadResult> download_transcription_model(shell::AppHandle& app,
                                                                        const std::string& model_id,
                                                                        const std::optional<std::string>& source);
base::Result<std::vector<TranscriptionModel>> list_transcription_models();
base::Result<payload::Json> local_translation(shell::AppHandle& app, const CallingWindow& window,
                                              ::native_runtime::local_translation::TranslationState& state,
                                              const args::TranslationRequest& request);
base::Status set_current_transcription_model(const std::string& model_id);
base::Result<std::string> start_meeting_recognition(
    ::native_runtime::transcription_runtime::MeetingRecognitionState& state, const std::string& language);
base::Result<std::string> start_teleprompter_recognition(
    ::native_runtime::transcription_runtime::TeleprompterRecognitionState& state, const std::string& language);
base::Status stop_meeting_recognition(::native_runtime::transcription_runtime::MeetingRecognitionState& state,
                                      const std::string& session_id);
base::Status stop_teleprompter_recognition(::native_runtime::transcription_runtime::TeleprompterRecognitionState& state,
                                           const std::string& session_id);
base::Result<TranscriptionFiles> transcribe_media(shell::AppHandle& app, const std::string& input_path,
                                                  const std::string& output_dir, const std::string& language);
base::Result<TranscriptionFiles> transcribe_meeting_media(shell::AppHandle& app, const std::string& input_path,
                                                          const std::string& output_dir, const std::string& language,
                                                          const std::string& job_id);
base::Result<std::string> transcribe_meeting_segment(
    ::native_runtime::transcription_runtime::MeetingRecognitionState& state, const std::string& session_id,
    const std::vector<std::int16_t>& samples);
base::Result<TeleprompterTranscript> transcribe_teleprompter_audio(
    ::native_runtime::transcription_runtime::TeleprompterRecognitionState& state, const std::string& session_id,
    const std::vector<std::int16_t>& samples, const std::optional<std::string>& prompt);

}  // namespace app::ipc::bodies

template <>
struct payload::RecordTraits<app::ipc::bodies::TranscriptionModel> {
  static constexpr std::string_view name = "TranscriptionModel";
  static constexpr auto fields =
      std::tuple{payload::field("id", &app::ipc::bodies::TranscriptionModel::id),
                 payload::field("display_name", &app::ipc::bodies::TranscriptionModel::display_name),
                 payload::field("bytes", &app::ipc::bodies::TranscriptionModel::bytes),
                 payload::field("installed", &app::ipc::bodies::TranscriptionModel::installed),
                 payload::field("current", &app::ipc::bodies::TranscriptionModel::current)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::TeleprompterTranscript> {
  static constexpr std::string_view name = "TeleprompterTranscript";
  static constexpr auto fields =
      std::tuple{payload::field("text", &app::ipc::bodies::TeleprompterTranscript::text),
                 payload::field("confidence", &app::ipc::bodies::TeleprompterTranscript::confidence),
                 payload::field("model_id", &app::ipc::bodies::TeleprompterTranscript::model_id)};
};
