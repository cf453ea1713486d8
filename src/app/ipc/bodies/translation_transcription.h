/*
 * Sets out the entry points for local translation and for turning recorded or live speech into
 * text. Live recognition runs in sessions: a start call answers with a string, and the calls that
 * feed samples or stop take a session_id along with the same managed state. File transcription
 * takes an input path and an output folder instead; its meeting form also carries a job_id, which
 * is what the cancel call takes. Model changes also need the calling window, so that its right to
 * ask can be checked. The traits at the end list the fields of the teleprompter answer for the
 * payload layer.
 */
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
#include "native_runtime/local_translation/mod.h"
#include "native_runtime/transcription/models/model_commands.h"
#include "payload/json.h"
#include "payload/record.h"
#include "payload/shared_records.h"

namespace native_runtime::local_translation {
// Used below through references and shared_ptr alone, so an incomplete type is enough here. Code
// that creates the state or reads its members needs the full definition.
struct TranslationState;
}
namespace native_runtime::transcription::live {
struct TeleprompterRecognitionState;
struct MeetingRecognitionState;
}  // namespace native_runtime::transcription::live

namespace app::services {
class ToolServices;
struct DesktopServices;
}
namespace os {
class Env;
}

namespace app::ipc::bodies {

using TranscriptionModel = ::native_runtime::transcription::models::TranscriptionModelEntry;

// A field added here must also be entered in the RecordTraits at the end of the header, or it
// stays out of the record's field list.
struct TeleprompterTranscript {
  std::string text;
  // An empty optional means that no confidence is known, which is different from a confidence of
  // 0.
  std::optional<float> confidence;
  std::string model_id;
};

// Managed states, created empty at start-up.
std::shared_ptr<::native_runtime::local_translation::TranslationState> make_translation_state(os::Env& env);
// The exit step that stops the translation server.
void install_translation_services(::app::services::DesktopServices& services);
std::shared_ptr<::native_runtime::transcription::live::TeleprompterRecognitionState>
make_teleprompter_recognition_state();
std::shared_ptr<::native_runtime::transcription::live::MeetingRecognitionState> make_meeting_recognition_state();

// The bool is an answer, not the success flag: a Result holding false is still a success, so test
// the Result first and then read its value. No state is passed in, so the job has to be found by
// job_id alone.
base::Result<bool> cancel_meeting_transcription(const std::string& job_id);
base::Result<bool> check_transcription_engine(services::ToolServices& services);
// Installing, removing and choosing a model are program-wide: only the main
// window may ask ("forbidden" for every other).
base::Status delete_transcription_model(services::ToolServices& services, const CallingWindow& window,
                                        const std::string& model_id);
// An absent source differs from an empty string; keep it absent when the caller named none.
base::Result<payload::ModelDownloadResult> download_transcription_model(shell::AppHandle& app,
                                                                        const CallingWindow& window,
                                                                        const std::string& model_id,
                                                                        const std::optional<std::string>& source);
base::Result<std::vector<TranscriptionModel>> list_transcription_models(services::ToolServices& services);
base::Result<::native_runtime::local_translation::TranslationAnswer> local_translation(
    shell::AppHandle& app, const CallingWindow& window, ::native_runtime::local_translation::TranslationState& state,
    const args::TranslationRequest& request);
base::Status set_current_transcription_model(services::ToolServices& services, const CallingWindow& window,
                                             const std::string& model_id);
base::Result<std::string> start_meeting_recognition(
    ::native_runtime::transcription::live::MeetingRecognitionState& state, services::ToolServices& services,
    const std::string& language);
base::Result<std::string> start_teleprompter_recognition(
    ::native_runtime::transcription::live::TeleprompterRecognitionState& state, services::ToolServices& services,
    const std::string& language);
base::Status stop_meeting_recognition(::native_runtime::transcription::live::MeetingRecognitionState& state,
                                      const std::string& session_id);
base::Status stop_teleprompter_recognition(::native_runtime::transcription::live::TeleprompterRecognitionState& state,
                                           const std::string& session_id);
// Takes no job_id, so a caller has no key from this call to hand to cancel_meeting_transcription;
// the meeting form below does.
base::Result<TranscriptionFiles> transcribe_media(shell::AppHandle& app, services::ToolServices& services,
                                                  const std::string& input_path, const std::string& output_dir,
                                                  const std::string& language);
base::Result<TranscriptionFiles> transcribe_meeting_media(shell::AppHandle& app, services::ToolServices& services,
                                                          const std::string& input_path,
                                                          const std::string& output_dir, const std::string& language,
                                                          const std::string& job_id);
// The samples are signed 16-bit values, -32768 to 32767. Neither the sample rate nor the channel
// count is part of the call, so both sides must already agree on them.
base::Result<std::string> transcribe_meeting_segment(
    ::native_runtime::transcription::live::MeetingRecognitionState& state, const std::string& session_id,
    const std::vector<std::int16_t>& samples);
base::Result<TeleprompterTranscript> transcribe_teleprompter_audio(
    ::native_runtime::transcription::live::TeleprompterRecognitionState& state, const std::string& session_id,
    const std::vector<std::int16_t>& samples, const std::optional<std::string>& prompt);

}  // namespace app::ipc::bodies

// The specialization has to be visible before any code uses the traits for this type, which is why
// it sits in the same header as the struct.
template <>
struct payload::RecordTraits<app::ipc::bodies::TeleprompterTranscript> {
  static constexpr std::string_view name = "TeleprompterTranscript";
  // The quoted keys are independent of the member names: renaming a member leaves the key as it
  // was, while changing a key changes what readers of the record must look for.
  static constexpr auto fields =
      std::tuple{payload::field("text", &app::ipc::bodies::TeleprompterTranscript::text),
                 payload::field("confidence", &app::ipc::bodies::TeleprompterTranscript::confidence),
                 payload::field("model_id", &app::ipc::bodies::TeleprompterTranscript::model_id)};
};
