#pragma once
// The checks of an installed package: the cheap one of the status and of
// every recognition (the completion marker, the files' sizes) and the full
// one before an engine is opened (sizes and digests), and the making of the
// package's folders, which refuses a link anywhere on the way.
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "os/env.h"

namespace native_runtime::local_ocr::package {

inline constexpr std::string_view kStorageError = "ocr:storage";
inline constexpr std::string_view kChecksumError = "ocr:checksum";

// "<product data folder>/local-ocr" and its model folder "<that>/onnx-20261106-r1";
// the product data folder's error when there is none.
base::Result<std::filesystem::path> ocr_root(const os::Env& env);
base::Result<std::filesystem::path> ocr_model_folder(const os::Env& env);

// The folder and each of its ancestors that exists, up to and including the
// product data folder (all of them for a folder outside it), must be a real
// folder, not a link; then the folder is made with its missing parents.
// "ocr:storage" otherwise. A link above the product data folder (a home
// folder under a linked /home) is the system's business, not the package's.
base::Status ensure_ocr_directory(os::Env& env, const std::filesystem::path& folder);

// "ready" is a regular file (not a link) of the manifest's size, or of that
// size plus one byte per line (the same text with CR LF line ends), and has
// the manifest's lines; each manifest file is a regular file of its size.
// No digest is computed. Any failure to read is false.
bool is_ocr_install_complete(os::Env& env, const std::filesystem::path& model_folder);

// ensure_ocr_directory, then each manifest file in order: a regular file (not
// a link) of its size whose SHA-256 is the manifest's. "ocr:checksum" for any
// failure of the files.
base::Status verify_ocr_model_files(os::Env& env, const std::filesystem::path& model_folder);

}  // namespace native_runtime::local_ocr::package
