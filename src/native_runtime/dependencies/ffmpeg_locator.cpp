/*
 * Finds a usable ffmpeg by running candidates with "-version" in order of preference and remembers
 * the first that answers. locate() does the search, and require_path() and runtime_status() build
 * their answers on it. A remembered hit is reused while the file's size and modification time
 * still match. One mutex covers a whole search and a second only the remembered value, so
 * reset_cache() does not wait for running probes.
 */
#include "native_runtime/dependencies/ffmpeg_locator.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "os/env.h"
#include "payload/path_rules.h"

namespace native_runtime::dependencies {

namespace {

constexpr std::string_view kEnvironmentVariable = "PLOVARIX_FFMPEG_PATH";
// Compared with lower-cased output, so it must stay in lower case.
constexpr std::string_view kVersionPrefix = "ffmpeg version";

// An entry stored without a modification time never counts as valid, as a replacement of equal
// size would go unnoticed.
bool cache_entry_valid(os::Env& env, const FfmpegLocation& location) {
  auto stamp = read_file_stamp(env, location.path);
  return stamp && stamp->size == location.size && location.modified_ns && stamp->modified_ns == location.modified_ns;
}

}  // namespace

FfmpegLocator::FfmpegLocator(os::Env& env, FfmpegLocatorOptions options) : env_(env), options_(std::move(options)) {}

// Where Linux systems and their package managers put an ffmpeg.
std::vector<Candidate> FfmpegLocator::system_candidates() const {
  // A list supplied through the options replaces the built-in one entirely; an empty optional
  // falls back to it.
  if (options_.system_candidates) {
    if (auto rows = options_.system_candidates()) return *rows;
  }
  const std::string name(kFfmpegExecutableName);
  std::vector<Candidate> rows = {
      {std::filesystem::path("/usr/local/bin") / name, "system:linux-install"},
      {std::filesystem::path("/usr/bin") / name, "system:linux-install"},
      {std::filesystem::path("/opt/ffmpeg/bin") / name, "system:linux-install"},
      {std::filesystem::path("/snap/bin") / name, "system:snap"},
  };
  if (auto data = env_.roaming_app_data_dir()) rows.push_back({*data / "flatpak/exports/bin" / name, "system:flatpak"});
  rows.push_back({std::filesystem::path("/var/lib/flatpak/exports/bin") / name, "system:flatpak"});
  rows.push_back({std::filesystem::path("/home/linuxbrew/.linuxbrew/bin") / name, "system:homebrew"});
  if (auto home = env_.home_dir()) rows.push_back({*home / ".linuxbrew/bin" / name, "system:homebrew"});
  return rows;
}

// The order is the priority, since locate() stops at the first candidate that passes: environment
// variable, managed copy, system places, then PATH.
std::vector<Candidate> FfmpegLocator::candidates() const {
  std::vector<Candidate> list;
  if (auto value = env_text(env_, kEnvironmentVariable)) {
    for (auto& path : find_in_dirs_with_subdirs(*value, kFfmpegExecutableName)) {
      list.push_back({std::move(path), "env:" + std::string(kEnvironmentVariable)});
    }
  }
  // When the product data folder cannot be determined, only this candidate drops out.
  if (auto managed = managed_path()) list.push_back({*managed, "managed"});
  for (auto& row : system_candidates()) list.push_back(std::move(row));
  for (const auto& dir : search_path_dirs(env_)) list.push_back({dir / kFfmpegExecutableName, "PATH"});
  return dedup_candidates(std::move(list));
}

std::optional<FfmpegLocation> probe_ffmpeg(os::Env& env, const std::filesystem::path& path, std::string_view label) {
  // Saves starting a process for a path that has no readable file.
  if (!read_file_stamp(env, path)) return std::nullopt;
  auto head = run_version_probe(path, {"-version"}, kFfmpegProbeTimeout);
  if (!head) return std::nullopt;
  // Invalid bytes in the output are replaced rather than failing the probe.
  const std::string text = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(head->data()), head->size()));
  std::optional<std::string> version;
  for (std::string_view line : split_lines(text)) {
    const std::string_view trimmed = base::trim_unicode(line);
    // Earlier lines, such as warnings, are skipped. "FFmpeg version 6" matches too, and the stored
    // text keeps its own case.
    if (base::ascii_lower(trimmed).starts_with(kVersionPrefix)) {
      version = first_characters(trimmed, kFfmpegVersionCharacters);
      break;
    }
  }
  if (!version) return std::nullopt;
  // Read again after the run, so the cache compares against the later state and a file that
  // vanished meanwhile is no hit.
  auto stamp = read_file_stamp(env, path);
  if (!stamp) return std::nullopt;
  return FfmpegLocation{path, std::string(label), std::move(version), stamp->size, stamp->modified_ns};
}

std::optional<FfmpegLocation> FfmpegLocator::locate() {
  // Held through all probes: a second caller waits and then gets the cached hit instead of running
  // the same programs. Always taken before cache_mutex_.
  std::lock_guard search(search_mutex_);
  {
    std::lock_guard lock(cache_mutex_);
    if (cached_ && cache_entry_valid(env_, *cached_)) return cached_;
  }
  for (const auto& candidate : candidates()) {
    if (auto found = probe_ffmpeg(env_, candidate.path, candidate.label)) {
      std::lock_guard lock(cache_mutex_);
      cached_ = found;
      return found;
    }
  }
  // A miss is not remembered, so an ffmpeg installed later is found by the next call.
  return std::nullopt;
}

base::Result<std::filesystem::path> FfmpegLocator::require_path() {
  auto found = locate();
  if (!found) return base::fail(std::string(kFfmpegNotInstalled));
  return std::move(found->path);
}

// Only builds the path; no file has to exist there yet.
base::Result<std::filesystem::path> FfmpegLocator::managed_path() const {
  auto product = core::data_folder::product_data_dir(env_);
  if (!product) return base::fail(product.error());
  return *product / "ffmpeg" / std::string(kFfmpegExecutableName);
}

RuntimeStatus FfmpegLocator::runtime_status() {
  RuntimeStatus status;
  auto found = locate();
  // Not found is a normal answer here, given as the default status, whereas require_path() makes
  // it an error.
  if (!found) return status;
  status.installed = true;
  status.path = payload::display_path_string(found->path);
  status.source = found->source;
  status.version = found->version;
  auto stamp = read_file_stamp(env_, found->path);
  // The file may vanish after locate(); the size is then 0 while the status still says installed.
  status.bytes = stamp ? stamp->size : 0;
  return status;
}

void FfmpegLocator::reset_cache() {
  // A search already under way can fill the cache again after this returns.
  std::lock_guard lock(cache_mutex_);
  cached_.reset();
}

}  // namespace native_runtime::dependencies
