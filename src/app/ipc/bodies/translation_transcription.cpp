// Bodies of local translation and transcription, and their managed states, created empty.
#include "app/ipc/bodies/translation_transcription.h"

#include "app/ipc/bodies/quick_screenshot.h"
#include "app/services/services.h"
#include "app/services/tool_services.h"
#include "base/runtime.h"
#include "native_runtime/local_translation/process/server.h"
#include "native_runtime/local_translation/process/translation_state.h"
#include "native_runtime/transcription/live/sessions/live_sessions.h"
#include "native_runtime/transcription/media/media_transcription.h"
#include "native_runtime/transcription/meeting/meeting_transcription.h"
#include "native_runtime/transcription/model_download/model_download.h"
#include "shell/app.h"


namespace app::ipc::bodies {

// Connects the translation and transcription commands to their engines: it makes the managed
// states, builds a host for each call from the application's services, and turns nested outcomes
// into plain answers. Media and meeting files are transcribed by a job on the blocking pool while
// the caller waits. Live recognition works in steps instead: a session is started, fed samples by
// its id, and stopped by that id. Meeting and teleprompter sessions have separate states but use
// the same engine slot. The commands that download, delete or select a model answer only the main
// window.
std::shared_ptr<::native_runtime::local_translation::TranslationState> make_translation_state(os::Env& env) {
  return std::make_shared<::native_runtime::local_translation::TranslationState>(env, base::Runtime::global());
}

void install_translation_services(::app::services::DesktopServices& services) {
  services.shutdown_translation_server = [](shell::AppHandle& app) {
    // The state is looked up when the callback runs, not when it is installed. If the application
    // has none, there is no server to shut down and the step does nothing.
    if (auto* state = app.states().get<::native_runtime::local_translation::TranslationState>()) {
      ::native_runtime::local_translation::process::shutdown_translation_server(*state);
    }
  };
}

// Its type differs from that of the meeting state. Managed states are looked up by type, so the
// two can stand side by side without one being taken for the other.
std::shared_ptr<::native_runtime::transcription::live::TeleprompterRecognitionState>
make_teleprompter_recognition_state() {
  return std::make_shared<::native_runtime::transcription::live::TeleprompterRecognitionState>();
}

std::shared_ptr<::native_runtime::transcription::live::MeetingRecognitionState> make_meeting_recognition_state() {
  return std::make_shared<::native_runtime::transcription::live::MeetingRecognitionState>();
}

namespace {

namespace models = ::native_runtime::transcription::models;
namespace transcription_media = ::native_runtime::transcription::media;
namespace meeting = ::native_runtime::transcription::meeting;
namespace live = ::native_runtime::transcription::live;

// Worked out from the model packages on each call and returned by value, so callers hold their own
// copy and none is kept between commands.
models::TranscriptionCatalogue catalogue_of(const services::ToolServices& services) {
  return models::transcription_catalogue(services.model_packages);
}

// The environment and catalogue are taken at once, but the ffmpeg path is asked for only when the
// pipeline calls for it, so a missing ffmpeg does not stop the host from being built. The
// callbacks hold app and services by reference: a host must not outlive either, which the
// transcribe functions ensure by joining their job before they return.
transcription_media::MediaTranscriptionHost media_host(shell::AppHandle& app, services::ToolServices& services) {
  return {
      .env = services.env(),
      .catalogue = catalogue_of(services),
      .engine = {},
      .ffmpeg_path = [&services] { return services.ffmpeg.require_path(); },
      .emit = [&app](std::string_view event, std::string_view payload) { return app.emit(event, payload); },
      .workspace_made = {},
  };
}

base::Result<TranscriptionFiles> transcription_files(
    std::expected<base::Result<transcription_media::TranscriptionResult>, base::JoinError> outcome) {
  // The outer error means that the job itself did not finish, so it gets a prefix. The next check
  // is for an error that the transcription returned, which goes back unchanged.
  if (!outcome) return base::fail("transcription worker failed: " + outcome.error().text());
  if (!*outcome) return std::unexpected(outcome->error());
  auto& result = **outcome;
  // The four members are filled by position, so their order here must follow that of
  // TranscriptionFiles. Moving them is fine because outcome was taken by value.
  return TranscriptionFiles{std::move(result.model_id), std::move(result.raw_json_path),
                            std::move(result.raw_srt_path), std::move(result.raw_txt_path)};
}

live::LiveRecognitionHost live_host(services::ToolServices& services) {
  // Filled by position, so the order must match the members of LiveRecognitionHost. Meeting
  // recognition gets this slot too, whatever its name suggests: a change to the slot affects both
  // modes.
  return {services.env(), catalogue_of(services), {}, live::teleprompter_engine_slot(), base::Runtime::global()};
}

}  // namespace

base::Result<bool> cancel_meeting_transcription(const std::string& job_id) {
  // The id must be the job_id given to transcribe_meeting_media, which hands this same registry to
  // its job. Jobs started by transcribe_media have no id and cannot be cancelled here.
  return meeting::meeting_job_registry().cancel_transcription_job(job_id);
}

base::Result<bool> check_transcription_engine(services::ToolServices& services) {
  return models::check_transcription_engine(services.env(), models::EngineLocation{});
}

base::Status delete_transcription_model(services::ToolServices& services, const CallingWindow& window,
                                        const std::string& model_id) {
  if (!is_main_window(window)) return forbidden();
  return models::delete_transcription_model(services.env(), catalogue_of(services), model_id);
}

base::Result<payload::ModelDownloadResult> download_transcription_model(shell::AppHandle& app,
                                                                        const CallingWindow& window,
                                                                        const std::string& model_id,
                                                                        const std::optional<std::string>& source) {
  if (!is_main_window(window)) return forbidden();
  auto* services = services::tool_services_of(app);
  // Without the tool services there are no download settings, so the command ends here with a
  // readable text and no download is begun.
  if (!services) return base::fail("Cannot initialize model download: no download settings");
  // Declared before tools, so it is destroyed after it and stays valid for the whole download.
  const models::TranscriptionCatalogue catalogue = catalogue_of(*services);
  ::native_runtime::transcription::model_download::WhisperDownloadTools tools{
      app.env(), app.runtime(), catalogue, services->downloads,
      [&app](std::string_view event, const std::string& payload) {
        base::ignore_result(app.emit(event, payload), "a notice only; a closed window needs none");
      }};
  return ::native_runtime::transcription::model_download::download_whisper_model(tools, model_id, source);
}

base::Result<std::vector<TranscriptionModel>> list_transcription_models(services::ToolServices& services) {
  // One catalogue serves both the listing and the matching below, so the two cannot disagree about
  // which models exist.
  const auto catalogue = catalogue_of(services);
  auto listed = models::list_transcription_models(services.env(), catalogue);
  if (!listed) return listed;
  for (auto& entry : *listed) {
    for (const auto& model : catalogue) {
      // Entries are matched to the catalogue by id, because the download check needs the whole
      // model and not just the listed entry. An entry whose id is not in the catalogue keeps the
      // downloadable value it was listed with.
      if (model.id == entry.id) {
        entry.downloadable =
            ::native_runtime::transcription::model_download::whisper_model_downloadable(services.downloads, model);
      }
    }
  }
  return listed;
}

namespace {

// The application as the translation command sees it.
class AppTranslationHost final : public ::native_runtime::local_translation::TranslationHost {
 public:
  AppTranslationHost(shell::AppHandle& app, services::ToolServices& tools) : app_(app), tools_(tools) {}

  os::Env& env() override { return app_.env(); }
  base::Runtime& runtime() override { return app_.runtime(); }
  const platform::dependency_download::DownloadSettings& downloads() override { return tools_.downloads; }
  // Passes on only the translation rows of the model packages; the transcription catalogue is
  // built separately by catalogue_of.
  const platform::dependency_download::TranslationPackageRows& package_rows() override {
    return tools_.model_packages.translation;
  }
  base::Status verify_capture_session(const payload::Json& probe) override {
    return verify_screenshot_session(app_, probe);
  }
  // Reaches just the window with this label, while emit_all sends the event without naming one. In
  // both, a failed send is dropped and does not fail the translation.
  void emit_to(std::string_view label, std::string_view event, const std::string& payload) override {
    base::ignore_result(app_.emit_to(label, event, payload), "a notice only; a closed window needs none");
  }
  void emit_all(std::string_view event, const std::string& payload) override {
    base::ignore_result(app_.emit(event, payload), "a notice only; a closed window needs none");
  }

 private:
  // Both references are borrowed. The host lives on the stack of local_translation for one
  // command, so code that receives it must not keep it after that call.
  shell::AppHandle& app_;
  services::ToolServices& tools_;
};

}  // namespace

base::Result<::native_runtime::local_translation::TranslationAnswer> local_translation(
    shell::AppHandle& app, const CallingWindow& window, ::native_runtime::local_translation::TranslationState& state,
    const args::TranslationRequest& request) {
  auto* tools = services::tool_services_of(app);
  // The error here is a short code and not a sentence, unlike the one download_transcription_model
  // gives for the same missing services.
  if (!tools) return base::fail("translation:start");
  AppTranslationHost host(app, *tools);
  // The window's label is passed along and no window is refused in this body, so a limit on who
  // may translate has to be applied by the function called here.
  return ::native_runtime::local_translation::local_translation(state, host, window.label(), request);
}

base::Status set_current_transcription_model(services::ToolServices& services, const CallingWindow& window,
                                             const std::string& model_id) {
  // Checked first, so a refused window neither builds the catalogue nor changes the chosen model.
  if (!is_main_window(window)) return forbidden();
  return models::set_current_transcription_model(services.env(), catalogue_of(services), model_id);
}

base::Result<std::string> start_meeting_recognition(::native_runtime::transcription::live::MeetingRecognitionState& state,
                                                    services::ToolServices& services, const std::string& language) {
  // The state type and the mode constant belong together: the meeting state with kMeetingMode
  // here, the teleprompter state with kTeleprompterMode below. The rest of the call is the same
  // for both.
  return live::start_live_recognition(state, live_host(services), language, live::kMeetingMode);
}

base::Result<std::string> start_teleprompter_recognition(
    ::native_runtime::transcription::live::TeleprompterRecognitionState& state, services::ToolServices& services,
    const std::string& language) {
  return live::start_live_recognition(state, live_host(services), language, live::kTeleprompterMode);
}

base::Status stop_meeting_recognition(::native_runtime::transcription::live::MeetingRecognitionState& state,
                                      const std::string& session_id) {
  // The id is looked for in the meeting state only, so a session started through
  // start_teleprompter_recognition has to be stopped by its own function.
  return live::stop_recognition_session(state, session_id);
}

base::Status stop_teleprompter_recognition(::native_runtime::transcription::live::TeleprompterRecognitionState& state,
                                           const std::string& session_id) {
  return live::stop_recognition_session(state, session_id);
}

// The pipeline waits for two children in turn: it runs on the blocking pool,
// not on a worker of the asynchronous commands.
base::Result<TranscriptionFiles> transcribe_media(shell::AppHandle& app, services::ToolServices& services,
                                                  const std::string& input_path, const std::string& output_dir,
                                                  const std::string& language) {
  // The host is built on the calling thread before the job starts, and the texts are copied into
  // the job. The join makes this thread wait, which keeps the references inside the host valid and
  // delivers the nested result that transcription_files unpacks.
  return transcription_files(app.runtime()
                                 .spawn_blocking([host = media_host(app, services), input_path, output_dir, language] {
                                   return transcription_media::run_media_transcription(host, input_path, output_dir,
                                                                                       language);
                                 })
                                 .join());
}

// A job like a media file's, on the blocking pool; a cancel of its id
// reaches it through the program's one registry.
base::Result<TranscriptionFiles> transcribe_meeting_media(shell::AppHandle& app, services::ToolServices& services,
                                                          const std::string& input_path, const std::string& output_dir,
                                                          const std::string& language, const std::string& job_id) {
  return transcription_files(
      app.runtime()
          .spawn_blocking([host = media_host(app, services), input_path, output_dir, language, job_id] {
            // The job reports the same kind of result as a media file's, so transcription_files
            // handles both. The id is copied into the job with the other texts and goes to the
            // registry from there.
            return meeting::transcribe_meeting_media(host, meeting::meeting_job_registry(), input_path, output_dir,
                                                     language, job_id);
          })
          .join());
}

base::Result<std::string> transcribe_meeting_segment(
    ::native_runtime::transcription::live::MeetingRecognitionState& state, const std::string& session_id,
    const std::vector<std::int16_t>& samples) {
  // A meeting segment is sent without a prompt, which is what std::nullopt stands for; the
  // teleprompter's version passes on the one it was given.
  auto transcript = live::transcribe_live_samples(state, base::Runtime::global(), session_id, samples, std::nullopt);
  if (!transcript) return std::unexpected(transcript.error());
  // Only the text is answered. The confidence and model id that come with the transcript are
  // dropped here, while the teleprompter's answer keeps them.
  return std::move(transcript->text);
}

base::Result<TeleprompterTranscript> transcribe_teleprompter_audio(
    ::native_runtime::transcription::live::TeleprompterRecognitionState& state, const std::string& session_id,
    const std::vector<std::int16_t>& samples, const std::optional<std::string>& prompt) {
  // Uses the same function as a meeting segment, but on the teleprompter state, so the session id
  // must come from start_teleprompter_recognition. An absent prompt stays absent.
  auto transcript = live::transcribe_live_samples(state, base::Runtime::global(), session_id, samples, prompt);
  if (!transcript) return std::unexpected(transcript.error());
  return TeleprompterTranscript{std::move(transcript->text), transcript->confidence, std::move(transcript->model_id)};
}

}  // namespace app::ipc::bodies
