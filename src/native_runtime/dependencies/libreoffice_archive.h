#pragma once
// Installing a verified LibreOffice runtime archive: the ZIP is extracted into
// a fresh staging folder beside the runtime folder under name, count and size
// limits, checked against the expected kernel, probed, and renamed into place
// with the previous runtime kept aside until the swap has succeeded.
//
// Extraction creates only folders and regular files (new files, never through
// a link); entries' permission bits are kept without setuid, setgid and sticky
// bits, and no link, device or other special file is ever made.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::dependencies {

// Sends one event to every window (the same shape as the ffmpeg runtime's).
using EventEmitter = std::function<void(std::string_view event, std::string_view payload_json)>;

inline constexpr std::string_view kLibreOfficeProgressEvent = "libreoffice-runtime-download-progress";
inline constexpr std::uint64_t kArchiveMaximumEntries = 10000;
inline constexpr std::uint64_t kArchiveMaximumBytes = 629145600;
inline constexpr std::size_t kArchiveCopyBuffer = 131072;
inline constexpr std::chrono::milliseconds kExtractionProgressInterval{250};
inline constexpr std::chrono::milliseconds kInstallProbeTimeout{30000};

// Blocking, for a blocking-pool thread. Progress events carry `archive_size`
// as both byte counts. Errors: "libreoffice-runtime:extract:os=<errno>",
// "...:extract:zip", "...:extract:size", "...:extract:entry",
// "libreoffice-runtime:kernel-integrity", the probe's codes,
// "libreoffice-runtime:publish:os=<errno>" and "dependency-download:cancelled".
// On failure the staging folder is gone and the runtime folder unchanged.
// The kernel is checked against `expected_manifest`; extraction progress is
// timed with the Env's clock, and the probe runs under its variables.
base::Status install_libreoffice_archive(os::Env& env, const std::filesystem::path& archive,
                                         const std::filesystem::path& runtime_dir, const EventEmitter& emit,
                                         std::uint64_t archive_size, std::string_view expected_manifest);

// The staging and backup names for this process.
std::filesystem::path libreoffice_staging_path(const std::filesystem::path& runtime_dir);
std::filesystem::path libreoffice_backup_path(const std::filesystem::path& runtime_dir);

// Staging and backup folders beside `runtime_dir` left by an install whose
// process has ended (or by an earlier install of this process) are removed; a
// backup is moved back first when no runtime folder exists.
void remove_interrupted_installs(os::Env& env, const std::filesystem::path& runtime_dir);

// Whether an entry name is a safe relative name (see the rules in the source).
bool safe_archive_entry_name(std::string_view name);

}  // namespace native_runtime::dependencies
