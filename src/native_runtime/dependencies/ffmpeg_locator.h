#pragma once
// Finding a working ffmpeg: labelled candidates from a fixed order of sources,
// the first that answers "-version" like ffmpeg wins, and the result is cached
// by the locator (one per application) and re-checked against the file's size
// and last-write time on every lookup.
//
// Order: PLOVARIX_FFMPEG_PATH ("env:PLOVARIX_FFMPEG_PATH"), the managed copy
// ("managed"), system installs ("system:linux-install"), package-manager
// folders ("system:snap", "system:flatpak", "system:homebrew"), then each
// absolute PATH entry ("PATH"). Variables and folders come from the Env.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/dependencies/program_discovery.h"
#include "native_runtime/dependencies/runtime_status.h"

namespace os {
class Env;
}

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

// Runs `path -version`; a location when it exits 0 within 2000 ms and prints an
// "ffmpeg version" line on standard output.
std::optional<FfmpegLocation> probe_ffmpeg(os::Env& env, const std::filesystem::path& path, std::string_view label);

struct FfmpegLocatorOptions {
  // The fixed system and package-manager rows, asked at each search; none (or nothing
  // given): the built-in rows.
  std::function<std::optional<std::vector<Candidate>>()> system_candidates;
};

class FfmpegLocator {
 public:
  // `env` must outlive the locator.
  explicit FfmpegLocator(os::Env& env, FfmpegLocatorOptions options = {});
  FfmpegLocator(const FfmpegLocator&) = delete;
  FfmpegLocator& operator=(const FfmpegLocator&) = delete;

  std::optional<FfmpegLocation> locate();
  // The located executable, or kFfmpegNotInstalled.
  base::Result<std::filesystem::path> require_path();
  // <product data folder>/ffmpeg/ffmpeg, or "Cannot find AppData folder".
  base::Result<std::filesystem::path> managed_path() const;
  // Blocking: runs locate.
  RuntimeStatus runtime_status();
  void reset_cache();
  // The candidate list of a search, in probing order, duplicates removed.
  std::vector<Candidate> candidates() const;

 private:
  std::vector<Candidate> system_candidates() const;

  os::Env& env_;
  FfmpegLocatorOptions options_;
  std::mutex search_mutex_;  // held for a whole lookup, before cache_mutex_
  std::mutex cache_mutex_;
  std::optional<FfmpegLocation> cached_;
};

}  // namespace native_runtime::dependencies
