/*
 * Carries out the model commands by joining the catalogue, the disk check and the stored choice.
 * Listing and selecting both ask the catalogue code whether a file is installed, so they agree on
 * what counts. Deleting and downloading share one process-wide flag, which deletion takes before
 * it touches anything.
 */
#include "native_runtime/transcription/models/model_commands.h"

#include "native_runtime/transcription/models/model_settings.h"
#include "os/env.h"
#include "platform/dependency_download/cancel_flags.h"

namespace native_runtime::transcription::models {

// The local static gives the whole process one flag, made on first use; every caller must go
// through this reference to exclude the others.
base::ExclusiveFlag& transcription_download_running() {
  static base::ExclusiveFlag flag;
  return flag;
}

base::Result<std::vector<TranscriptionModelEntry>> list_transcription_models(os::Env& env,
                                                                             const TranscriptionCatalogue& catalogue) {
  // Read once before the loop, so all rows are judged against the same stored id.
  const auto current = load_current_transcription_model(env);
  std::vector<TranscriptionModelEntry> entries;
  for (const auto& model : catalogue) {
    auto installed = installed_transcription_model_path(env, model);
    if (!installed) return std::unexpected(installed.error());
    const bool present = installed->has_value();
    // A stored id whose file has gone is shown as neither installed nor current.
    entries.push_back({model.id, model.display_name, model.bytes, present, present && current == model.id});
  }
  return entries;
}

base::Status set_current_transcription_model(os::Env& env, const TranscriptionCatalogue& catalogue,
                                             std::string_view model_id) {
  auto model = find_transcription_model(catalogue, model_id);
  if (!model) return std::unexpected(model.error());
  auto installed = installed_transcription_model_path(env, *model);
  if (!installed) return std::unexpected(installed.error());
  if (!*installed) return base::fail(std::string(kInstallBeforeSelecting));
  // The catalogue's id is stored, not the caller's text: " Base " is saved as "base", which the
  // exact comparisons in listing and deletion rely on.
  return save_current_transcription_model(env, model->id);
}

base::Status delete_transcription_model(os::Env& env, const TranscriptionCatalogue& catalogue,
                                        std::string_view model_id) {
  auto busy = transcription_download_running().try_acquire();
  if (!busy) return base::fail(std::string(kDownloadInProgress));
  // Clears an earlier cancel request. This must come after the flag is taken, or it could wipe a
  // request meant for a download still running.
  platform::dependency_download::transcription_download_cancel().store(false);
  auto model = find_transcription_model(catalogue, model_id);
  if (!model) return std::unexpected(model.error());
  auto path = transcription_model_path(env, *model);
  if (!path) return std::unexpected(path.error());
  // An absent model file is no failure, so deletion can also serve to clear away a partial
  // download alone.
  if (env.file_info(*path, os::Follow::No)) {
    if (auto removed = env.remove(*path); !removed) {
      return base::fail(std::string(kCannotDeleteModel) + removed.error().text());
    }
  }
  const auto part = partial_download_path(*path);
  if (env.file_info(part, os::Follow::No)) {
    base::ignore_result(env.remove(part), "a partial download left behind only takes space");
  }
  // The setting is cleared last: if removing the model file fails, the current choice stays as it
  // was.
  if (load_current_transcription_model(env) == model->id) return save_current_transcription_model(env, std::nullopt);
  return {};
}

bool check_transcription_engine(os::Env& env, const EngineLocation& location) {
  return locate_whisper_cli(env, location).has_value();
}

}  // namespace native_runtime::transcription::models
