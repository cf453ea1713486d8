#include "native_runtime/dependencies/ffmpeg_locator.h"

#include <mutex>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "os/folders.h"
#include "os/process_env_shim.h"
#include "payload/path_rules.h"

namespace native_runtime::dependencies {

namespace {

constexpr std::string_view kEnvironmentVariable = "PLOVARIX_FFMPEG_PATH";
constexpr std::string_view kVersionPrefix = "ffmpeg version";

std::mutex& locator_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct Cache {
  std::mutex mutex;
  std::optional<FfmpegLocation> location;
};

Cache& cache() {
  static Cache value;
  return value;
}

std::mutex& override_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::vector<Candidate>>& system_override() {
  static std::optional<std::vector<Candidate>> rows;
  return rows;
}

// Where Linux systems and their package managers put an ffmpeg.
std::vector<Candidate> system_candidates() {
  {
    std::lock_guard lock(override_mutex());
    if (system_override()) return *system_override();
  }
  const std::string name(kFfmpegExecutableName);
  std::vector<Candidate> rows = {
      {std::filesystem::path("/usr/local/bin") / name, "system:linux-install"},
      {std::filesystem::path("/usr/bin") / name, "system:linux-install"},
      {std::filesystem::path("/opt/ffmpeg/bin") / name, "system:linux-install"},
      {std::filesystem::path("/snap/bin") / name, "system:snap"},
  };
  if (auto data = os::roaming_app_data_dir()) rows.push_back({*data / "flatpak/exports/bin" / name, "system:flatpak"});
  rows.push_back({std::filesystem::path("/var/lib/flatpak/exports/bin") / name, "system:flatpak"});
  rows.push_back({std::filesystem::path("/home/linuxbrew/.linuxbrew/bin") / name, "system:homebrew"});
  if (auto home = os::home_dir()) rows.push_back({*home / ".linuxbrew/bin" / name, "system:homebrew"});
  return rows;
}

bool cache_entry_valid(const FfmpegLocation& location) {
  auto stamp = read_file_stamp(location.path);
  return stamp && stamp->size == location.size && location.modified_ns && stamp->modified_ns == location.modified_ns;
}

}  // namespace

std::vector<Candidate> ffmpeg_candidates() {
  std::vector<Candidate> list;
  if (auto value = env_text(kEnvironmentVariable.data())) {
    for (auto& path : find_in_dirs_with_subdirs(*value, kFfmpegExecutableName)) {
      list.push_back({std::move(path), "env:" + std::string(kEnvironmentVariable)});
    }
  }
  if (auto managed = managed_ffmpeg_path()) list.push_back({*managed, "managed"});
  for (auto& row : system_candidates()) list.push_back(std::move(row));
  for (const auto& dir : search_path_dirs()) list.push_back({dir / kFfmpegExecutableName, "PATH"});
  return dedup_candidates(std::move(list));
}

std::optional<FfmpegLocation> probe_ffmpeg(const std::filesystem::path& path, std::string_view label) {
  if (!read_file_stamp(path)) return std::nullopt;
  auto head = run_version_probe(path, {"-version"}, kFfmpegProbeTimeout);
  if (!head) return std::nullopt;
  const std::string text = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(head->data()), head->size()));
  std::optional<std::string> version;
  for (std::string_view line : split_lines(text)) {
    const std::string_view trimmed = base::trim_unicode(line);
    if (base::ascii_lower(trimmed).starts_with(kVersionPrefix)) {
      version = first_characters(trimmed, kFfmpegVersionCharacters);
      break;
    }
  }
  if (!version) return std::nullopt;
  auto stamp = read_file_stamp(path);
  if (!stamp) return std::nullopt;
  return FfmpegLocation{path, std::string(label), std::move(version), stamp->size, stamp->modified_ns};
}

std::optional<FfmpegLocation> locate_ffmpeg() {
  std::lock_guard search(locator_mutex());
  {
    std::lock_guard lock(cache().mutex);
    if (cache().location && cache_entry_valid(*cache().location)) return cache().location;
  }
  for (const auto& candidate : ffmpeg_candidates()) {
    if (auto found = probe_ffmpeg(candidate.path, candidate.label)) {
      std::lock_guard lock(cache().mutex);
      cache().location = found;
      return found;
    }
  }
  return std::nullopt;
}

base::Result<std::filesystem::path> require_ffmpeg_path() {
  auto found = locate_ffmpeg();
  if (!found) return base::fail(std::string(kFfmpegNotInstalled));
  return std::move(found->path);
}

base::Result<std::filesystem::path> managed_ffmpeg_path() {
  auto product = core::data_folder::product_data_dir();
  if (!product) return base::fail(product.error());
  return *product / "ffmpeg" / std::string(kFfmpegExecutableName);
}

RuntimeStatus ffmpeg_runtime_status() {
  RuntimeStatus status;
  auto found = locate_ffmpeg();
  if (!found) return status;
  status.installed = true;
  status.path = payload::display_path_string(found->path);
  status.source = found->source;
  status.version = found->version;
  auto stamp = read_file_stamp(found->path);
  status.bytes = stamp ? stamp->size : 0;
  return status;
}

void reset_ffmpeg_cache() {
  std::lock_guard lock(cache().mutex);
  cache().location.reset();
}

namespace testing {

void override_system_candidates(std::optional<std::vector<Candidate>> rows) {
  std::lock_guard lock(override_mutex());
  system_override() = std::move(rows);
}

}  // namespace testing

}  // namespace native_runtime::dependencies
