/*
 * Searches an ordered list of places for a soffice that passes its checks and a version probe,
 * remembers the winner, and reports its status with the folder size. A lookup first tries the
 * cached location and otherwise walks the candidates until one succeeds. Sizes are measured on
 * detached threads that share the state block with the locator, so a status call returns at once
 * with 0 until a result is stored. Invalidation advances a generation number, which makes threads
 * started earlier drop their results. Where both locks are needed, the search lock is taken before
 * the state lock.
 */
#include "native_runtime/dependencies/libreoffice_locator.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

#include "base/strings.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/dependencies/libreoffice_kernel.h"
#include "native_runtime/dependencies/libreoffice_runtime_files.h"
#include "os/env.h"

namespace native_runtime::dependencies {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEnvironmentVariable = "PLOVARIX_LIBREOFFICE_PATH";
constexpr std::size_t kOptEntries = 32;

// Folders below /opt that the upstream LibreOffice packages create.
std::vector<fs::path> opt_installs() {
  // A missing or unreadable /opt gives an empty list, the same as one without matching folders.
  std::vector<fs::path> found;
  DIR* dir = ::opendir("/opt");
  if (!dir) return found;
  while (dirent* entry = ::readdir(dir)) {
    // The limit counts matching names only and applies in the order readdir returns them, before
    // sorting.
    if (found.size() >= kOptEntries) break;
    if (base::ascii_lower(entry->d_name).starts_with("libreoffice")) found.push_back(fs::path("/opt") / entry->d_name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting keeps the candidates' priority the same from one search to
  // the next.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

// The mutex guards the plain fields; the three counters are atomic so they can be read or advanced
// without it.
struct LibreOfficeLocator::State {
  std::mutex mutex;
  std::optional<LibreOfficeLocation> location;
  fs::path soffice;
  std::uint64_t soffice_size = 0;
  std::optional<std::int64_t> soffice_modified;
  // Keyed by folder: a size measured for one layout is never reported for another.
  std::optional<std::pair<fs::path, std::uint64_t>> runtime_size;
  bool measuring = false;
  // The generation the current measurement was started under. Together with the flag above it
  // tells a finishing thread whether the slot is still its own.
  std::uint64_t measuring_generation = 0;
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> measurements{0};
  std::atomic<std::uint64_t> measurements_ended{0};

  // Call with the mutex held. A location stored without a modification time never counts as valid,
  // so such a result is searched for again on each lookup.
  bool cache_valid(os::Env& env) const {
    if (!location || !soffice_modified) return false;
    auto stamp = read_file_stamp(env, soffice);
    return stamp && stamp->size == soffice_size && stamp->modified_ns == soffice_modified;
  }
};

namespace {

void measure_runtime_size_thread(std::shared_ptr<LibreOfficeLocator::State> state,
                                 std::function<void(const fs::path&)> hook, fs::path folder,
                                 std::shared_ptr<os::Folder> held, std::uint64_t started_at);

}  // namespace

// The manifest is chosen from the member options_, which is declared earlier and so already
// initialised; the parameter has been moved from by then.
LibreOfficeLocator::LibreOfficeLocator(os::Env& env, LibreOfficeLocatorOptions options)
    : env_(env),
      options_(std::move(options)),
      kernel_manifest_(options_.kernel_manifest.empty() ? expected_kernel_manifest() : options_.kernel_manifest),
      state_(std::make_shared<State>()) {}

std::vector<Candidate> LibreOfficeLocator::system_candidates() const {
  // A list from the hook replaces the built-in rows entirely, /opt included, and an empty list
  // means no system candidates. Only an absent value falls through to the rows below.
  if (options_.system_candidates) {
    if (auto rows = options_.system_candidates()) return *rows;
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

// The checks a candidate of a managed layout passes before it is probed.
bool LibreOfficeLocator::managed_candidate_accepted(const Candidate& candidate) const {
  // The label, not the path, decides which checks apply. Candidates with other labels pass here
  // and rely on the probe alone.
  if (candidate.label == "managed") {
    return verify_libreoffice_kernel(env_, candidate.path, kernel_manifest_).has_value();
  }
  if (candidate.label == "managed-legacy") {
    const fs::path root = candidate.path.parent_path().parent_path();
    // The older layout carries no verified kernel of its own: it is checked
    // against the expected kernel like the current one.
    return check_libreoffice_runtime_files(env_, root).has_value() &&
           verify_legacy_libreoffice_kernel(env_, candidate.path, kernel_manifest_).has_value();
  }
  return true;
}

namespace {

void measure_runtime_size_thread(std::shared_ptr<LibreOfficeLocator::State> state,
                                 std::function<void(const fs::path&)> hook, fs::path folder,
                                 std::shared_ptr<os::Folder> held, std::uint64_t started_at) {
  // The hook and the walk run without the lock, so lookups and size queries are not held up by a
  // large folder.
  if (hook) hook(folder);
  const std::uint64_t size = held ? directory_size_bytes(*held) : 0;
  {
    std::lock_guard lock(state->mutex);
    // All three conditions matter. A thread started at generation 3 finds 4 after an invalidation
    // and leaves the slot to any newer measurement. One started between invalidation's increment
    // and its locking carries the new number, but finds the flag cleared.
    if (state->generation.load() == started_at && state->measuring && state->measuring_generation == started_at) {
      state->runtime_size = std::pair{std::move(folder), size};
      state->measuring = false;
    }
  }
  // Counted for dropped results too. The lock above must be taken first, and the starter holds it
  // until its own count is raised, so this count cannot overtake the started one.
  state->measurements_ended.fetch_add(1);
}

}  // namespace

base::Result<fs::path> LibreOfficeLocator::managed_dir() const {
  auto product = core::data_folder::product_data_dir(env_);
  if (!product) return base::fail(product.error());
  return *product / "libreoffice" / std::string(kLibreOfficeKernelId);
}

base::Result<fs::path> LibreOfficeLocator::legacy_dir() const {
  auto product = core::data_folder::product_data_dir(env_);
  if (!product) return base::fail(product.error());
  return *product / "libreoffice" / std::string(kLegacyLibreOfficeFolder);
}

fs::path managed_soffice_path(const fs::path& runtime_dir) {
  return runtime_dir / "runtime" / "program" / std::string(kSofficeName);
}

fs::path legacy_soffice_path(const fs::path& legacy_dir) { return legacy_dir / "program" / std::string(kSofficeName); }

// List order is priority, since the lookup stops at the first candidate that passes. If the
// product data folder cannot be determined, the managed rows are left out and the search goes on.
std::vector<Candidate> LibreOfficeLocator::candidates() const {
  std::vector<Candidate> list;
  if (auto value = env_text(env_, kEnvironmentVariable)) {
    for (auto& path : find_in_dirs_with_subdirs(*value, kSofficeName)) {
      list.push_back({std::move(path), "env:" + std::string(kEnvironmentVariable)});
    }
  }
  if (auto managed = managed_dir()) list.push_back({managed_soffice_path(*managed), "managed"});
  if (auto legacy = legacy_dir()) list.push_back({legacy_soffice_path(*legacy), "managed-legacy"});
  for (auto& row : system_candidates()) list.push_back(std::move(row));
  for (const auto& dir : search_path_dirs(env_)) list.push_back({dir / std::string(kSofficeName), "PATH"});
  return dedup_candidates(std::move(list));
}

LibreOfficeLocation LibreOfficeLocator::locate() {
  // Held for the whole search, so concurrent callers wait and can then use the cached answer
  // instead of starting probes of their own. The state lock is taken only briefly, leaving size
  // queries free during a slow probe.
  std::lock_guard search(search_mutex_);
  State& cache = *state_;
  {
    std::lock_guard lock(cache.mutex);
    if (cache.cache_valid(env_)) return *cache.location;
  }
  for (const auto& candidate : candidates()) {
    // The steps run from cheap to costly: a file stamp, then hashing for managed layouts, then
    // launching the program.
    if (!read_file_stamp(env_, candidate.path)) continue;
    if (!managed_candidate_accepted(candidate)) continue;
    auto found = probe_libreoffice_version(env_, candidate.path, candidate.label, options_.probe_timeout, false);
    if (!found) continue;
    // If the file cannot be stamped after the probe, the location is still returned, but the empty
    // modification time makes the next lookup search again.
    auto stamp = read_file_stamp(env_, candidate.path);
    std::lock_guard lock(cache.mutex);
    cache.location = *found;
    cache.soffice = candidate.path;
    cache.soffice_size = stamp ? stamp->size : 0;
    cache.soffice_modified = stamp ? stamp->modified_ns : std::nullopt;
    return std::move(*found);
  }
  // A failed search is not cached, so a LibreOffice installed later is found by the next call
  // without an invalidation.
  LibreOfficeLocation none;
  none.message = std::string(kLibreOfficeNotFound);
  return none;
}

std::uint64_t LibreOfficeLocator::runtime_size(const fs::path& folder) {
  State& cache = *state_;
  std::lock_guard lock(cache.mutex);
  if (cache.runtime_size && cache.runtime_size->first == folder) return cache.runtime_size->second;
  // One measurement at a time, whichever folder it is for: a request for a second folder gets 0
  // and must be repeated once the first has finished. Its result then replaces the first folder's.
  if (cache.measuring) return 0;
  const std::uint64_t started_at = cache.generation.load();
  cache.measuring = true;
  cache.measuring_generation = started_at;
  // The thread may outlive the Env: it is handed the folder, held open, and nothing else.
  std::shared_ptr<os::Folder> held;
  // A folder that cannot be opened leaves this null; the thread then stores a size of 0, which is
  // returned until invalidation or a measurement of another folder.
  if (auto opened = env_.open_folder(folder, {.follow = os::Follow::Yes})) held = std::move(*opened);
  try {
    // Passing state_ by shared pointer keeps the mutex and counters alive for the thread after the
    // locator is gone.
    std::thread(measure_runtime_size_thread, state_, options_.before_measure, folder, std::move(held), started_at)
        .detach();
    cache.measurements.fetch_add(1);
  } catch (...) {
    // No thread: stay unmeasured, and let a later call try again.
    cache.measuring = false;
  }
  return 0;
}

base::Result<RuntimeStatus> LibreOfficeLocator::runtime_status() {
  LibreOfficeLocation location = locate();
  RuntimeStatus status;
  status.installed = location.installed;
  status.path = location.path;
  status.source = location.source;
  status.version = location.version;
  if (location.source == "managed-legacy") {
    // The size must come from the folder matching the source, because both layouts can exist side
    // by side. Failure to name that folder fails the whole status, even though soffice was found.
    auto dir = legacy_dir();
    if (!dir) return base::fail(dir.error());
    status.bytes = runtime_size(*dir);
  } else if (location.source == "managed") {
    auto dir = managed_dir();
    if (!dir) return base::fail(dir.error());
    status.bytes = runtime_size(*dir);
  }
  return status;
}

void LibreOfficeLocator::invalidate() {
  // Waits for a running search, which would otherwise store its old finding after the reset.
  std::lock_guard search(search_mutex_);
  State& cache = *state_;
  // Advanced before the state lock is awaited, so a thread finishing in between already sees that
  // its result is out of date.
  cache.generation.fetch_add(1);
  std::lock_guard lock(cache.mutex);
  cache.location.reset();
  cache.soffice.clear();
  cache.soffice_size = 0;
  cache.soffice_modified.reset();
  cache.runtime_size.reset();
  cache.measuring_generation = 0;
  // Clearing the flag lets the next size query start at once, even while an older thread is still
  // walking.
  cache.measuring = false;
}

std::uint64_t LibreOfficeLocator::measurements_started() const { return state_->measurements.load(); }
std::uint64_t LibreOfficeLocator::measurements_ended() const { return state_->measurements_ended.load(); }

std::optional<std::uint64_t> LibreOfficeLocator::measured_size() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->runtime_size) return std::nullopt;
  return state_->runtime_size->second;
}

// A depth-first walk with its own stack instead of recursion. The starting folder is borrowed, so
// its level owns nothing; deeper levels own their handle and close it when popped.
std::uint64_t directory_size_bytes(os::Folder& folder) {
  struct Level {
    std::unique_ptr<os::Folder> owned;
    os::Folder* folder = nullptr;
    std::vector<std::string> names;
  };
  auto level_of = [](os::Folder& at, std::unique_ptr<os::Folder> owned) {
    Level level{std::move(owned), &at, {}};
    // A folder that cannot be listed becomes a level without names and is popped as if empty.
    if (auto names = at.list()) level.names = std::move(*names);
    return level;
  };
  std::uint64_t total = 0;
  // One open folder per level of the walk, never one per folder waiting.
  std::vector<Level> levels;
  levels.push_back(level_of(folder, nullptr));
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.names.empty()) {
      levels.pop_back();
      continue;
    }
    // The name is taken off before descending, so the walk resumes with the next sibling once the
    // subfolder's level is popped.
    const std::string name = std::move(level.names.back());
    level.names.pop_back();
    // Not following links keeps the walk inside the tree and stops a link to a parent folder from
    // causing an endless loop.
    auto info = level.folder->file_info(name, os::Follow::No);
    if (!info) continue;
    if (info->kind == os::FileKind::Regular) {
      // The sum sticks at the largest value instead of wrapping: with room for 10 more bytes, a
      // file of 20 sets the total to the maximum.
      total = info->size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                             : total + info->size;
    } else if (info->kind == os::FileKind::Directory) {
      if (auto inside = level.folder->open_folder(name, false)) {
        // The reference is taken before ownership moves into the new level; the folder object
        // itself stays where it is. Pushing may relocate the stack, so `level` must not be used
        // afterwards.
        os::Folder& at = **inside;
        levels.push_back(level_of(at, std::move(*inside)));
      }
    }
  }
  return total;
}

std::uint64_t directory_size_bytes(os::Env& env, const fs::path& folder) {
  auto opened = env.open_folder(folder, {.follow = os::Follow::Yes});
  // A folder that cannot be opened reports 0, just like an empty one.
  if (!opened) return 0;
  return directory_size_bytes(**opened);
}

}  // namespace native_runtime::dependencies
