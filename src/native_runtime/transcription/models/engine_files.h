#pragma once
// Where the speech engine shipped with the program is found: in
// resources/whisper/Release beside the executable, else in the same folder
// below the development root set at build time (the build tree; empty in a
// release). The command-line tool serves file transcription, the library
// live recognition.
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::transcription::models {

// The engine's files: their names on Windows, where the engine ships as
// whisper-cli.exe, whisper.dll and ggml.dll, and here.
struct EngineFileName {
  std::string_view windows_name;
  std::string_view name;
};
inline constexpr EngineFileName kWhisperCli{"whisper-cli.exe", "whisper-cli"};
inline constexpr EngineFileName kWhisperLibrary{"whisper.dll", "libwhisper.so.1"};
inline constexpr EngineFileName kGgmlLibrary{"ggml.dll", "libggml.so.0"};

inline constexpr std::string_view kEngineFolder = "resources/whisper/Release";
inline constexpr std::string_view kEngineUnavailable =
    "Offline transcription engine is unavailable. Please reinstall PlovArix.";
inline constexpr std::string_view kNoExecutableDirectory = "Cannot find executable directory";

// The development root this build was configured with; empty in a release.
std::filesystem::path built_in_engine_development_root();

struct EngineLocation {
  // Empty: only the copy beside the executable counts.
  std::filesystem::path development_root = built_in_engine_development_root();
};

// The file of the first folder that holds it as a regular file (links
// followed): the folder a test program stands in (os/stand_ins.h; with a
// development root only), beside the executable, the development root. Errors: the system's text when the executable's path is not
// known, kNoExecutableDirectory, kEngineUnavailable.
base::Result<std::filesystem::path> locate_engine_file(os::Env& env, const EngineLocation& location,
                                                       std::string_view name);
base::Result<std::filesystem::path> locate_whisper_cli(os::Env& env, const EngineLocation& location);
base::Result<std::filesystem::path> locate_whisper_library(os::Env& env, const EngineLocation& location);

}  // namespace native_runtime::transcription::models
