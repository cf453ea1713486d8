#pragma once
// Showing where a file is: a file is shown selected in its folder, a folder
// is opened itself, by the desktop's file manager (or its handler for
// folders). Nothing else is ever started: never the file's own program.
// Shared by the commands that show a result in its folder; the answers are
// plain sentences, the file manager's own codes never reach the caller.
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {
class Runtime;
}
namespace os {
class Env;
}

namespace native_runtime::office {

inline constexpr std::string_view kInvalidLocationPath = "Invalid path";
inline constexpr std::string_view kLocationNotAbsolute = "Path must be absolute";
inline constexpr std::string_view kLocationMissing = "Path does not exist";
inline constexpr std::string_view kLocationUnavailable = "Path is unavailable";
inline constexpr std::string_view kLocationNotFileOrFolder = "Path must be a file or folder";
inline constexpr std::string_view kLocationWithoutParent = "File has no parent folder";
inline constexpr std::string_view kCannotSelectFile = "Could not select file in containing folder";
inline constexpr std::string_view kCannotOpenFolder = "Could not open folder";
inline constexpr std::string_view kCannotOpenLocation = "Could not open file location";

// Checks `path` (no NUL, absolute, existing, no link left after resolving)
// and shows it: a regular file selected in its folder, anything else's
// folder (a folder itself, else its parent). Blocks until the file manager
// was asked. Fails with one of the sentences above; changes nothing on disk.
base::Status open_file_location(os::Env& env, std::string_view path);

// The same as a job of the runtime's blocking pool, waited for; "Could not
// open file location" when the job itself failed.
base::Status spawn_open_file_location(base::Runtime& runtime, os::Env& env, std::string path);

}  // namespace native_runtime::office
