#include "native_runtime/dependencies/libreoffice_locator.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

#include "base/strings.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/dependencies/libreoffice_kernel.h"
#include "native_runtime/dependencies/libreoffice_runtime_files.h"

namespace native_runtime::dependencies {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEnvironmentVariable = "PLOVARIX_LIBREOFFICE_PATH";
constexpr std::size_t kOptEntries = 32;

// Held for a whole lookup and by invalidate_libreoffice_status; taken before
// the cache's own lock.
std::mutex& locator_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct StatusCache {
  std::mutex mutex;
  std::optional<LibreOfficeLocation> location;
  fs::path soffice;
  std::uint64_t soffice_size = 0;
  std::optional<std::int64_t> soffice_modified;
  // Keyed by folder: a size measured for one layout is never reported for another.
  std::optional<std::pair<fs::path, std::uint64_t>> runtime_size;
  bool measuring = false;
  std::uint64_t measuring_generation = 0;
};

StatusCache& cache() {
  static StatusCache value;
  return value;
}

std::atomic<std::uint64_t>& generation() {
  static std::atomic<std::uint64_t> value{0};
  return value;
}

struct TestHooks {
  std::mutex mutex;
  std::optional<std::vector<Candidate>> system_rows;
  std::optional<std::chrono::milliseconds> probe_timeout;
  std::function<void(const fs::path&)> before_measure;
  std::atomic<std::uint64_t> measurements{0};
};

TestHooks& hooks() {
  static TestHooks value;
  return value;
}

std::chrono::milliseconds locator_probe_timeout() {
  std::lock_guard lock(hooks().mutex);
  return hooks().probe_timeout.value_or(kLocatorProbeTimeout);
}

// Folders below /opt that the upstream LibreOffice packages create.
std::vector<fs::path> opt_installs() {
  std::vector<fs::path> found;
  DIR* dir = ::opendir("/opt");
  if (!dir) return found;
  while (dirent* entry = ::readdir(dir)) {
    if (found.size() >= kOptEntries) break;
    if (base::ascii_lower(entry->d_name).starts_with("libreoffice")) found.push_back(fs::path("/opt") / entry->d_name);
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<Candidate> system_candidates() {
  {
    std::lock_guard lock(hooks().mutex);
    if (hooks().system_rows) return *hooks().system_rows;
  }
  const std::string name(kSofficeName);
  std::vector<Candidate> rows = {
      {fs::path("/usr/bin") / name, "system:linux-install"},
      {fs::path("/usr/local/bin") / name, "system:linux-install"},
      {fs::path("/usr/lib/libreoffice/program") / name, "system:linux-install"},
  };
  for (const auto& folder : opt_installs()) rows.push_back({folder / "program" / name, "system:linux-install"});
  return rows;
}

bool cache_valid(const StatusCache& c) {
  if (!c.location || !c.soffice_modified) return false;
  auto stamp = read_file_stamp(c.soffice);
  return stamp && stamp->size == c.soffice_size && stamp->modified_ns == c.soffice_modified;
}

// The checks a candidate of a managed layout passes before it is probed.
bool managed_candidate_accepted(const Candidate& candidate) {
  if (candidate.label == "managed") return verify_libreoffice_kernel(candidate.path).has_value();
  if (candidate.label == "managed-legacy") {
    const fs::path root = candidate.path.parent_path().parent_path();
    // The older layout carries no verified kernel of its own: it is checked
    // against the expected kernel like the current one.
    return check_libreoffice_runtime_files(root).has_value() &&
           verify_legacy_libreoffice_kernel(candidate.path).has_value();
  }
  return true;
}

void measure_runtime_size_thread(fs::path folder, std::uint64_t started_at) {
  std::function<void(const fs::path&)> hook;
  {
    std::lock_guard lock(hooks().mutex);
    hook = hooks().before_measure;
  }
  if (hook) hook(folder);
  const std::uint64_t size = directory_size_bytes(folder);
  if (generation().load() != started_at) return;
  std::lock_guard lock(cache().mutex);
  if (!cache().measuring || cache().measuring_generation != started_at) return;
  cache().runtime_size = std::pair{std::move(folder), size};
  cache().measuring = false;
}

}  // namespace

base::Result<fs::path> managed_libreoffice_dir() {
  auto product = core::data_folder::product_data_dir();
  if (!product) return base::fail(product.error());
  return *product / "libreoffice" / std::string(kLibreOfficeKernelId);
}

base::Result<fs::path> legacy_libreoffice_dir() {
  auto product = core::data_folder::product_data_dir();
  if (!product) return base::fail(product.error());
  return *product / "libreoffice" / std::string(kLegacyLibreOfficeFolder);
}

fs::path managed_soffice_path(const fs::path& runtime_dir) {
  return runtime_dir / "runtime" / "program" / std::string(kSofficeName);
}

fs::path legacy_soffice_path(const fs::path& legacy_dir) { return legacy_dir / "program" / std::string(kSofficeName); }

std::vector<Candidate> libreoffice_candidates() {
  std::vector<Candidate> list;
  if (auto value = env_text(kEnvironmentVariable.data())) {
    for (auto& path : find_in_dirs_with_subdirs(*value, kSofficeName)) {
      list.push_back({std::move(path), "env:" + std::string(kEnvironmentVariable)});
    }
  }
  if (auto managed = managed_libreoffice_dir()) list.push_back({managed_soffice_path(*managed), "managed"});
  if (auto legacy = legacy_libreoffice_dir()) list.push_back({legacy_soffice_path(*legacy), "managed-legacy"});
  for (auto& row : system_candidates()) list.push_back(std::move(row));
  for (const auto& dir : search_path_dirs()) list.push_back({dir / std::string(kSofficeName), "PATH"});
  return dedup_candidates(std::move(list));
}

LibreOfficeLocation locate_libreoffice() {
  std::lock_guard search(locator_mutex());
  {
    std::lock_guard lock(cache().mutex);
    if (cache_valid(cache())) return *cache().location;
  }
  const auto timeout = locator_probe_timeout();
  for (const auto& candidate : libreoffice_candidates()) {
    if (!read_file_stamp(candidate.path)) continue;
    if (!managed_candidate_accepted(candidate)) continue;
    auto found = probe_libreoffice_version(candidate.path, candidate.label, timeout, false);
    if (!found) continue;
    auto stamp = read_file_stamp(candidate.path);
    std::lock_guard lock(cache().mutex);
    cache().location = *found;
    cache().soffice = candidate.path;
    cache().soffice_size = stamp ? stamp->size : 0;
    cache().soffice_modified = stamp ? stamp->modified_ns : std::nullopt;
    return std::move(*found);
  }
  LibreOfficeLocation none;
  none.message = std::string(kLibreOfficeNotFound);
  return none;
}

std::uint64_t libreoffice_runtime_size(const fs::path& folder) {
  std::lock_guard lock(cache().mutex);
  if (cache().runtime_size && cache().runtime_size->first == folder) return cache().runtime_size->second;
  if (cache().measuring) return 0;
  const std::uint64_t started_at = generation().load();
  cache().measuring = true;
  cache().measuring_generation = started_at;
  try {
    std::thread(measure_runtime_size_thread, folder, started_at).detach();
    hooks().measurements.fetch_add(1);
  } catch (...) {
    // No thread: stay unmeasured, and let a later call try again.
    cache().measuring = false;
  }
  return 0;
}

base::Result<RuntimeStatus> libreoffice_runtime_status() {
  LibreOfficeLocation location = locate_libreoffice();
  RuntimeStatus status;
  status.installed = location.installed;
  status.path = location.path;
  status.source = location.source;
  status.version = location.version;
  if (location.source == "managed-legacy") {
    auto dir = legacy_libreoffice_dir();
    if (!dir) return base::fail(dir.error());
    status.bytes = libreoffice_runtime_size(*dir);
  } else if (location.source == "managed") {
    auto dir = managed_libreoffice_dir();
    if (!dir) return base::fail(dir.error());
    status.bytes = libreoffice_runtime_size(*dir);
  }
  return status;
}

void invalidate_libreoffice_status() {
  std::lock_guard search(locator_mutex());
  generation().fetch_add(1);
  std::lock_guard lock(cache().mutex);
  cache().location.reset();
  cache().soffice.clear();
  cache().soffice_size = 0;
  cache().soffice_modified.reset();
  cache().runtime_size.reset();
  cache().measuring_generation = 0;
  cache().measuring = false;
}

std::uint64_t directory_size_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    const fs::path current = std::move(stack.back());
    stack.pop_back();
    DIR* dir = ::opendir(current.c_str());
    if (!dir) continue;
    while (dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const fs::path path = current / entry->d_name;
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) continue;
      if (S_ISREG(info.st_mode)) {
        const auto size = static_cast<std::uint64_t>(info.st_size);
        total = size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                         : total + size;
      } else if (S_ISDIR(info.st_mode)) {
        stack.push_back(path);
      }
    }
    ::closedir(dir);
  }
  return total;
}

namespace testing {

void override_libreoffice_system_candidates(std::optional<std::vector<Candidate>> rows) {
  std::lock_guard lock(hooks().mutex);
  hooks().system_rows = std::move(rows);
}

void override_locator_probe_timeout(std::optional<std::chrono::milliseconds> timeout) {
  std::lock_guard lock(hooks().mutex);
  hooks().probe_timeout = timeout;
}

void set_before_measure(std::function<void(const fs::path&)> hook) {
  std::lock_guard lock(hooks().mutex);
  hooks().before_measure = std::move(hook);
}

std::uint64_t measurements_started() { return hooks().measurements.load(); }

std::optional<std::uint64_t> measured_size() {
  std::lock_guard lock(cache().mutex);
  if (!cache().runtime_size) return std::nullopt;
  return cache().runtime_size->second;
}

}  // namespace testing

}  // namespace native_runtime::dependencies
