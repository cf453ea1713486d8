#pragma once
// The product data folder and the user's Documents and Downloads folders,
// from the Env the caller's service holds. Nothing is cached and nothing is created here: writers create the folders
// they need just before writing.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "payload/path_rules.h"

namespace os {
class Env;
}

namespace native_runtime::core::data_folder {

inline constexpr std::string_view kProductFolderName = "PlovArix";
// The application identifier, the folder name of the webview's and the
// clipboard history's data.
inline constexpr std::string_view kApplicationFolderName = "com.plovarix.desktop";

// The roaming application-data folder joined with "PlovArix";
// "Cannot find AppData folder" when there is none.
base::Result<std::filesystem::path> product_data_dir(const os::Env& env);

// The folders as the system reports them (not canonicalised), as UTF-8 text.
// Bodies of `get_documents_dir` and `get_download_dir`.
base::Result<std::string> resolve_documents_folder(os::Env& env);  // "Cannot find Documents folder"
base::Result<std::string> resolve_downloads_folder(os::Env& env);  // "Cannot find Downloads folder"

// Makes a folder of an engine's data (the OCR package, the translation
// engine) with its missing parents, after checking that the folder and each
// of its ancestors that exists, up to and including the product data folder
// (all of them for a folder outside it), is a real folder and not a link.
// False for a relative path, a link or another file on the way, or a failure
// to look or to make. A link above the product data folder (a home under a
// linked /home) is the system's business, not the engine's.
bool make_real_data_directory(os::Env& env, const std::filesystem::path& folder);

// The absolute path with every link, "." and ".." resolved; the path must
// exist. The error is the system text.
base::Result<std::filesystem::path> canonicalize(const std::filesystem::path& path);

// Shown form of a path: lossy UTF-8, extended-length prefixes removed.
using payload::display_path_string;

}  // namespace native_runtime::core::data_folder
