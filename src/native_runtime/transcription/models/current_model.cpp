/*
 * Resolves the stored choice of model into a file ready for use, in steps that each need the one
 * before: the stored id, its catalogue row, then the check of the file on disk.
 */
#include "native_runtime/transcription/models/current_model.h"

#include "native_runtime/transcription/models/model_settings.h"

namespace native_runtime::transcription::models {

base::Result<CurrentModel> installed_current_transcription_model(os::Env& env, const TranscriptionCatalogue& catalogue) {
  auto current = load_current_transcription_model(env);
  if (!current) return base::fail(std::string(kModelNotInstalled));
  auto model = find_transcription_model(catalogue, *current);
  if (!model) return std::unexpected(model.error());
  auto path = installed_transcription_model_path(env, *model);
  if (!path) return std::unexpected(path.error());
  // An inspection error has already left above; an empty optional means the file is absent, not
  // regular or of the wrong size.
  if (!*path) return base::fail(std::string(kModelNotInstalled));
  return CurrentModel{std::move(*current), std::move(*model), std::move(**path)};
}

}  // namespace native_runtime::transcription::models
