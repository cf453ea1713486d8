#pragma once
// Finding a working ffmpeg: labelled candidates from a fixed order of sources,
// the first that answers "-version" like ffmpeg wins, and the result is cached
// for the process and re-checked against the file's size and last-write time
// on every lookup.
//
// Order: PLOVARIX_FFMPEG_PATH ("env:PLOVARIX_FFMPEG_PATH"), the managed copy
// ("managed"), system installs ("system:linux-install"), package-manager
// folders ("system:snap", "system:flatpak", "system:homebrew"), then each
// absolute PATH entry ("PATH").
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/dependencies/program_discovery.h"
#include "native_runtime/dependencies/runtime_status.h"

namespace native_runtime::dependencies {

inline constexpr std::string_view kFfmpegExecutableName = "ffmpeg";
inline constexpr std::chrono::milliseconds kFfmpegProbeTimeout{2000};
inline constexpr std::size_t kFfmpegVersionCharacters = 160;
inline constexpr std::string_view kFfmpegNotInstalled =
    "ffmpeg not installed. Open Settings > FFmpeg Runtime to download it.";

struct FfmpegLocation {
  std::filesystem::path path;  // as built, not canonicalised
  std::string source;
  std::optional<std::string> version;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified_ns;
};

std::optional<FfmpegLocation> locate_ffmpeg();
// The located executable, or kFfmpegNotInstalled.
base::Result<std::filesystem::path> require_ffmpeg_path();
// Runs `path -version`; a location when it exits 0 within 2000 ms and prints an
// "ffmpeg version" line on standard output.
std::optional<FfmpegLocation> probe_ffmpeg(const std::filesystem::path& path, std::string_view label);
// <product data folder>/ffmpeg/ffmpeg, or "Cannot find AppData folder".
base::Result<std::filesystem::path> managed_ffmpeg_path();
// Blocking: runs locate_ffmpeg.
RuntimeStatus ffmpeg_runtime_status();
void reset_ffmpeg_cache();

// The candidate list of a search, in probing order, duplicates removed.
std::vector<Candidate> ffmpeg_candidates();

namespace testing {
// Replaces the fixed system and package-manager rows (nothing: the built-in rows).
void override_system_candidates(std::optional<std::vector<Candidate>> rows);
}  // namespace testing

}  // namespace native_runtime::dependencies
