// Bodies of local translation and transcription, and their managed states, created empty.
#include "app/ipc/bodies/translation_transcription.h"

PLOVARIX_NOT_BUILT_YET("cancel_meeting_transcription", "check_transcription_engine", "delete_transcription_model",
                       "download_transcription_model", "list_transcription_models", "local_translation",
                       "set_current_transcription_model", "start_meeting_recognition", "start_teleprompter_recognition",
                       "stop_meeting_recognition", "stop_teleprompter_recognition", "transcribe_media",
                       "transcribe_meeting_media", "transcribe_meeting_segment", "transcribe_teleprompter_audio")

namespace native_runtime::local_translation {
// Stand-in until its service lands.
struct TranslationState {};
}  // namespace native_runtime::local_translation

namespace native_runtime::transcription_runtime {
// Stand-in until its service lands.
struct TeleprompterRecognitionState {};
}  // namespace native_runtime::transcription_runtime

namespace native_runtime::transcription_runtime {
// Stand-in until its service lands.
struct MeetingRecognitionState {};
}  // namespace native_runtime::transcription_runtime

namespace app::ipc::bodies {

std::shared_ptr<::native_runtime::local_translation::TranslationState> make_translation_state() {
  return std::make_shared<::native_runtime::local_translation::TranslationState>();
}

std::shared_ptr<::native_runtime::transcription_runtime::TeleprompterRecognitionState>
make_teleprompter_recognition_state() {
  return std::make_shared<::native_runtime::transcription_runtime::TeleprompterRecognitionState>();
}

std::shared_ptr<::native_runtime::transcription_runtime::MeetingRecognitionState> make_meeting_recognition_state() {
  return std::make_shared<::native_runtime::transcription_runtime::MeetingRecognitionState>();
}

base::Result<bool> cancel_meeting_transcription(const std::string&) {
  return not_built("cancel_meeting_transcription");
}

base::Result<bool> check_transcription_engine() { return not_built("check_transcription_engine"); }

base::Status delete_transcription_model(const std::string&) { return not_built("delete_transcription_model"); }

base::Result<payload::ModelDownloadResult> download_transcription_model(shell::AppHandle&, const std::string&,
                                                                        const std::optional<std::string>&) {
  return not_built("download_transcription_model");
}

base::Result<std::vector<TranscriptionModel>> list_transcription_models() {
  return not_built("list_transcription_models");
}

base::Result<payload::Json> local_translation(shell::AppHandle&, const CallingWindow&,
                                              ::native_runtime::local_translation::TranslationState&,
                                              const args::TranslationRequest&) {
  return not_built("local_translation");
}

base::Status set_current_transcription_model(const std::string&) {
  return not_built("set_current_transcription_model");
}

base::Result<std::string> start_meeting_recognition(::native_runtime::transcription_runtime::MeetingRecognitionState&,
                                                    const std::string&) {
  return not_built("start_meeting_recognition");
}

base::Result<std::string> start_teleprompter_recognition(
    ::native_runtime::transcription_runtime::TeleprompterRecognitionState&, const std::string&) {
  return not_built("start_teleprompter_recognition");
}

base::Status stop_meeting_recognition(::native_runtime::transcription_runtime::MeetingRecognitionState&,
                                      const std::string&) {
  return not_built("stop_meeting_recognition");
}

base::Status stop_teleprompter_recognition(::native_runtime::transcription_runtime::TeleprompterRecognitionState&,
                                           const std::string&) {
  return not_built("stop_teleprompter_recognition");
}

base::Result<TranscriptionFiles> transcribe_media(shell::AppHandle&, const std::string&, const std::string&,
                                                  const std::string&) {
  return not_built("transcribe_media");
}

base::Result<TranscriptionFiles> transcribe_meeting_media(shell::AppHandle&, const std::string&, const std::string&,
                                                          const std::string&, const std::string&) {
  return not_built("transcribe_meeting_media");
}

base::Result<std::string> transcribe_meeting_segment(::native_runtime::transcription_runtime::MeetingRecognitionState&,
                                                     const std::string&, const std::vector<std::int16_t>&) {
  return not_built("transcribe_meeting_segment");
}

base::Result<TeleprompterTranscript> transcribe_teleprompter_audio(
    ::native_runtime::transcription_runtime::TeleprompterRecognitionState&, const std::string&,
    const std::vector<std::int16_t>&, const std::optional<std::string>&) {
  return not_built("transcribe_teleprompter_audio");
}

}  // namespace app::ipc::bodies
