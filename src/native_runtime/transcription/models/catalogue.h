#pragma once
// The three whisper models the program knows, where their files live in the
// models folder of the product data folder, and when one counts as
// installed: its file is a regular file of the catalogue's exact size (the
// digest is checked only when a model is downloaded).
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/dependency_download/model_packages.h"

namespace os {
class Env;
}

namespace native_runtime::transcription::models {

inline constexpr std::string_view kUnknownModel = "Unknown transcription model";
inline constexpr std::string_view kCannotInspectModel = "Cannot inspect model file: ";
inline constexpr std::string_view kModelsFolderName = "models";

struct TranscriptionModel {
  std::string id;
  std::string file_name;
  std::string display_name;
  std::string sha256;  // of the published file; only the download compares it
  std::uint64_t bytes = 0;
};

// In listing order: base, small, medium.
using TranscriptionCatalogue = std::array<TranscriptionModel, 3>;

// The catalogue with the sizes and digests of `packages`.
TranscriptionCatalogue transcription_catalogue(const platform::dependency_download::ModelPackageSettings& packages);

// The id trimmed of white space and with ASCII capitals made small, compared
// exactly with the catalogue's ids; else kUnknownModel.
base::Result<TranscriptionModel> find_transcription_model(const TranscriptionCatalogue& catalogue,
                                                          std::string_view id);

// <product data folder>/models; nothing is created.
base::Result<std::filesystem::path> transcription_models_dir(const os::Env& env);
// <product data folder>/models/<file name>.
base::Result<std::filesystem::path> transcription_model_path(const os::Env& env, const TranscriptionModel& model);
// The model file with "bin" replaced by "bin.part": the partial download.
std::filesystem::path partial_download_path(const std::filesystem::path& model_path);

// The model file's path when it is installed; none when it is missing, not a
// regular file (links are not followed) or of another size. A file that
// cannot be inspected is kCannotInspectModel with the system's text.
base::Result<std::optional<std::filesystem::path>> installed_transcription_model_path(os::Env& env,
                                                                                     const TranscriptionModel& model);

}  // namespace native_runtime::transcription::models
