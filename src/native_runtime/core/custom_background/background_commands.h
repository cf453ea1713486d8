#pragma once
// The small commands around an imported background: its address on the local
// media server, and clearing the background folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/core/custom_background/background_folder.h"
#include "native_runtime/core/custom_background/media_server.h"

namespace os {
class Env;
}

namespace native_runtime::core::custom_background {

// The canonical path; none when the path or one of its folders does not
// exist; "Cannot access " + label + ": " + the system text otherwise.
base::Result<std::optional<std::filesystem::path>> canonicalize_existing(const std::filesystem::path& path,
                                                                         std::string_view label);

// "http://127.0.0.1:PORT/custom-background/TOKEN/NAME" for a published
// background, starting the media server on first use; none when the folder
// or the file is gone. The file is looked at through `env`.
base::Result<std::optional<std::string>> get_custom_background_media_url(const BackgroundHost& host, os::Env& env,
                                                                         MediaServer& server,
                                                                         const std::string& path);

// Deletes the background folder with everything in it, through `env`; an
// absent folder is success.
base::Status clear_custom_background(const BackgroundHost& host, os::Env& env);

}  // namespace native_runtime::core::custom_background
