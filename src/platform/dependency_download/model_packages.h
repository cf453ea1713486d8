#pragma once
// The pinned files of the local models and engines that the program
// downloads: for each one its exact size and its SHA-256. The defaults are
// the release's, compiled in; a test (or the probe) gives others, for files
// it made itself. An empty digest stands where the release publishes no
// file: every download of it then fails its verification.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/dependency_download/translation_package.h"

namespace platform::dependency_download {

struct ModelPackageFile {
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 lower-case hexadecimal characters, or empty
};

struct ModelPackageSettings {
  // The background-matting model; its size is the catalogue's and not a
  // setting.
  ModelPackageFile matting_modnet;
  ModelPackageFile whisper_base;
  ModelPackageFile whisper_small;
  ModelPackageFile whisper_medium;
  TranslationPackageRows translation = default_translation_package_rows();
};

// The release's rows.
ModelPackageSettings default_model_package_settings();

// Rows over the defaults from a JSON object of rows by name
// ("matting-modnet", "whisper-base", "whisper-small", "whisper-medium"),
// each an object with "bytes" and "sha256", both optional ("matting-modnet"
// has no "bytes"), and "translation" (see read_translation_package_rows).
// Unknown names and keys are refused.
base::Result<ModelPackageSettings> read_model_package_settings(std::string_view json);

}  // namespace platform::dependency_download
