#pragma once
// The LibreOffice version probe: soffice started with a throw-away profile and
// "--version", every way the start can fail classified into an error code.
//
// Error codes: "libreoffice-runtime:" + stage + ":os=" + errno for system
// failures; "libreoffice-runtime:" + kind + ":0x" + eight upper-case hex
// digits for a failed start. The kinds keep the codes the front end knows,
// derived from their Linux causes:
//   missing-library 0xC0000135      the loader's "cannot open shared object file" exit (127), or
//                                   execve ENOENT for a file that exists (its interpreter is missing)
//   incompatible-system 0xC0000139  the loader's "symbol lookup error" or "version `...' not found" exit
//   invalid-architecture 0xC000007B execve ENOEXEC/ELIBBAD, or the loader's "wrong ELF class" exit
//   startup-exit                    any other exit code; death by signal N counts as exit code 128 + N
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::dependencies {

struct LibreOfficeLocation {
  std::optional<std::string> path;  // soffice, lossily as text
  std::optional<std::string> source;
  std::optional<std::string> version;  // at most 160 characters
  std::optional<std::string> message;  // set by the locator when nothing is found
  bool installed = false;
};

inline constexpr std::size_t kLibreOfficeVersionCharacters = 160;
inline constexpr std::chrono::milliseconds kLibreOfficeProbePoll{40};

inline constexpr std::uint32_t kStatusDllNotFound = 0xC0000135;
inline constexpr std::uint32_t kStatusEntryPointNotFound = 0xC0000139;
inline constexpr std::uint32_t kStatusInvalidImageFormat = 0xC000007B;

// "libreoffice-runtime:<stage>:os=<code>".
std::string libreoffice_os_failure(std::string_view stage, int code);
// The errno at the end of a system error text ("... (os error N)"), 0 when none.
int os_error_code_of(std::string_view text);

// Runs soffice with a throw-away profile in the private folder
// "<cache home>/PlovArix/libreoffice-probe" (each profile created 0700,
// removed afterwards without following links). When soffice has ended, what
// is left of its process group is ended too. With `watch_cancel` the
// LibreOffice download's cancel flag ends the probe with
// "dependency-download:cancelled". The folders and the child's variables
// come from the Env. Blocking; up to `timeout`.
base::Result<LibreOfficeLocation> probe_libreoffice_version(os::Env& env, const std::filesystem::path& soffice,
                                                            std::string_view label, std::chrono::milliseconds timeout,
                                                            bool watch_cancel);

// The code a Windows start would have reported for a child that ended this
// way (see the table above): `stderr_head` is the start of its error output.
std::uint32_t libreoffice_exit_code(std::optional<int> exit_code, std::optional<int> signal,
                                    std::string_view stderr_head);
// "libreoffice-runtime:<kind>:0x<8 hex digits>" for a non-zero code.
std::string libreoffice_exit_failure(std::uint32_t code);

// "file://" URL of a path: "\" becomes "/", then "%", " ", "#" and "?" are
// escaped; "file://" before a leading "/", "file:///" otherwise.
std::string path_to_file_url(const std::filesystem::path& path);

}  // namespace native_runtime::dependencies
