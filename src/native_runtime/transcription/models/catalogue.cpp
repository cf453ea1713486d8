/*
 * Builds the fixed table of Whisper models and turns one row of it into a file path and an
 * installed-or-not answer. A caller builds the table from the package settings, picks a row by id
 * and passes that row on. The path functions chain from the product data folder to its models
 * folder to the file, handing a failure up unchanged. No state is kept here, so an answer holds
 * only for the moment of the call.
 */
#include "native_runtime/transcription/models/catalogue.h"

#include <cerrno>

#include "base/strings.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "os/env.h"

namespace native_runtime::transcription::models {

TranscriptionCatalogue transcription_catalogue(const platform::dependency_download::ModelPackageSettings& packages) {
  return {{
      {"base", "ggml-base.bin", "Whisper Base", packages.whisper_base.sha256, packages.whisper_base.bytes},
      {"small", "ggml-small.bin", "Whisper Small", packages.whisper_small.sha256, packages.whisper_small.bytes},
      {"medium", "ggml-medium.bin", "Whisper Medium", packages.whisper_medium.sha256, packages.whisper_medium.bytes},
  }};
}

base::Result<TranscriptionModel> find_transcription_model(const TranscriptionCatalogue& catalogue,
                                                          std::string_view id) {
  // Only the caller's text is normalised: " Small " becomes "small" and matches. The catalogue's
  // own ids must therefore stay lower case and without outer spaces, or no input could reach them.
  const std::string wanted = base::ascii_lower(base::trim_unicode(id));
  for (const auto& model : catalogue) {
    if (model.id == wanted) return model;
  }
  return base::fail(std::string(kUnknownModel));
}

base::Result<std::filesystem::path> transcription_models_dir(const os::Env& env) {
  auto data = core::data_folder::product_data_dir(env);
  if (!data) return std::unexpected(data.error());
  return *data / kModelsFolderName;
}

base::Result<std::filesystem::path> transcription_model_path(const os::Env& env, const TranscriptionModel& model) {
  auto folder = transcription_models_dir(env);
  if (!folder) return std::unexpected(folder.error());
  return *folder / model.file_name;
}

std::filesystem::path partial_download_path(const std::filesystem::path& model_path) {
  std::filesystem::path part = model_path;
  // Only the last extension is swapped and the dot is supplied: ggml-base.bin becomes
  // ggml-base.bin.part, a sibling in the same folder.
  part.replace_extension("bin.part");
  return part;
}

base::Result<std::optional<std::filesystem::path>> installed_transcription_model_path(os::Env& env,
                                                                                     const TranscriptionModel& model) {
  auto path = transcription_model_path(env, model);
  if (!path) return std::unexpected(path.error());
  auto info = env.file_info(*path, os::Follow::No);
  if (!info) {
    // Only ENOENT means "not installed" here; another error, such as a denied permission, is
    // reported so that it is not taken for a missing model.
    if (info.error().code == ENOENT) return std::optional<std::filesystem::path>();
    return base::fail(std::string(kCannotInspectModel) + info.error().text());
  }
  if (info->kind != os::FileKind::Regular || info->size != model.bytes) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(std::move(*path));
}

}  // namespace native_runtime::transcription::models
