/*
 * Controls the indexer thread of one handle: a start joins the previous thread, resets the shared
 * state and launches the next, while a clear joins it and deletes the database files. Both hold
 * operation_mutex_ from the join to their end, so neither overlaps the other. Two shared flags
 * link handle and thread: the handle sets `cancel` to ask for a stop, and the thread body sets
 * `crashed`, which is read after the join.
 */
#include "native_runtime/file_search/index/index_handle.h"

#include <pthread.h>

#include <array>
#include <cerrno>
#include <exception>
#include <shared_mutex>
#include <system_error>

#include "base/log.h"
#include "os/env.h"
#include "os/path_codec.h"

namespace native_runtime::file_search {
namespace {

constexpr std::string_view kLogTarget = "native_runtime::file_search";
// SQLite keeps the last two beside a database in WAL mode; they go with it, since a leftover log
// could be taken for that of a new database.
constexpr std::array<const char*, 3> kDatabaseFiles{"index.sqlite", "index.sqlite-wal", "index.sqlite-shm"};

std::optional<std::thread> start_real_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    // std::thread throws when the system refuses a thread; the empty result lets
    // start_index_operation put that into the status.
    return std::nullopt;
  }
}

void report_crash(std::string_view reason) {
  base::log::error(kLogTarget, std::string(kIndexThreadName) + " worker failed: " + std::string(reason));
}

std::function<void()> indexer_thread_body(IndexerThreadMain main, IndexerRun run,
                                          std::shared_ptr<std::atomic<bool>> crashed) {
  // An exception leaving a thread's function would end the process, so both handlers turn it into
  // the flag and a log line. Moving `run` out makes the body good for one call.
  return [main = std::move(main), run = std::move(run), crashed = std::move(crashed)]() mutable {
    name_this_thread(kIndexThreadName);
    try {
      if (main) main(std::move(run));
    } catch (const std::exception& error) {
      crashed->store(true);
      report_crash(error.what());
    } catch (...) {
      crashed->store(true);
      report_crash("unknown exception");
    }
  };
}

// Missing is fine; a folder or any other failure is not.
base::Status delete_database_file(os::Env& env, const std::filesystem::path& file) {
  auto info = env.file_info(file);
  if (!info) return info.error().code == ENOENT ? base::ok() : base::fail("file-search:storage");
  if (info->kind == os::FileKind::Directory) return base::fail("file-search:storage");
  if (auto removed = env.remove(file); !removed && removed.error().code != ENOENT)
    return base::fail("file-search:storage");
  return {};
}

}  // namespace

void name_this_thread(std::string_view name) {
  // Linux refuses a longer name instead of shortening it, so it is cut here: "plovarix-file-index"
  // becomes "plovarix-file-i".
  const std::string kernel_name(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), kernel_name.c_str());
  base::log::debug(kLogTarget, "thread " + std::string(name) + " started");
}

IndexHandle::IndexHandle(os::Env& env, std::filesystem::path db_path, IndexHandleOptions options)
    : env_(env), db_path_(std::move(db_path)), state_(new_index_open_state()), options_(std::move(options)) {
  if (!options_.start_thread) options_.start_thread = start_real_thread;
}

IndexHandle::~IndexHandle() {
  std::lock_guard lock(operation_mutex_);
  stop_recorded_operation();
}

bool IndexHandle::stop_recorded_operation() {
  if (!operation_) return true;
  // The slot is emptied before the join, so a crash is reported once: the next start fails, the
  // one after it finds no operation and goes ahead.
  Operation operation = std::move(*operation_);
  operation_.reset();
  operation.cancel->store(true);
  if (operation.thread.joinable()) operation.thread.join();
  return !operation.crashed->load();
}

std::shared_ptr<IndexHandle> open_index_blocking(os::Env& env, std::filesystem::path db_path,
                                                 IndexHandleOptions options) {
  return std::make_shared<IndexHandle>(env, std::move(db_path), std::move(options));
}

base::Status start_index_operation(IndexHandle& handle, std::span<const std::string> roots, bool accelerated,
                                   ScopePolicy policy) {
  std::lock_guard lock(handle.operation_mutex_);
  if (!handle.stop_recorded_operation()) return base::fail("file-search:worker");
  IndexState& state = *handle.state_;
  raise_lane_epochs(state);
  {
    std::unique_lock cache(state.cache_mutex);
    // The generation carries on from the old cache, so 4 is followed by an empty cache of
    // generation 5.
    state.cache = EntryCache(state.cache.generation() + 1);
  }
  {
    std::lock_guard skipped(state.skipped_mutex);
    state.skipped_by_root.clear();
  }
  // Left over from the last run, a pending count would hold back "ready", and a set ready_reached
  // would turn the first "indexing" into "ready".
  state.pending_remote_roots.store(0, std::memory_order_relaxed);
  state.ready_reached.store(false, std::memory_order_relaxed);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::shared_lock cache(state.cache_mutex);
    std::lock_guard status(state.status_mutex);
    IndexStatus fresh;
    fresh.phase = kPhaseLoading;
    for (const auto& root : roots) fresh.roots.push_back(os::path_display_text(root));
    fresh.generation = state.cache.generation();
    fresh.accelerated = accelerated;
    state.status = std::move(fresh);
  }
  auto crashed = std::make_shared<std::atomic<bool>>(false);
  IndexerRun run{handle.db_path_, std::vector<std::string>(roots.begin(), roots.end()), handle.state_, cancel,
                 accelerated, std::move(policy)};
  // The thread may run before operation_ is filled below; operation_mutex_ is still held, so no
  // other start or clear can miss it.
  auto thread = handle.options_.start_thread(indexer_thread_body(handle.options_.thread_main, std::move(run), crashed));
  if (!thread) {
    // Without a thread nothing would ever leave "loading".
    std::lock_guard status(state.status_mutex);
    state.status.phase = kPhaseError;
    state.status.error = "file-search:worker";
    return base::fail("file-search:worker");
  }
  handle.operation_ = IndexHandle::Operation{std::move(cancel), std::move(*thread), std::move(crashed)};
  return {};
}

base::Status start_index_unless_cancelled(const std::atomic<bool>& cancel, IndexHandle& handle,
                                          std::span<const std::string> roots, bool accelerated) {
  if (cancel.load()) return base::fail("file-search:cancelled");
  return start_index_operation(handle, roots, accelerated, ScopePolicy{});
}

void finish_index_operation(IndexHandle& handle) {
  std::lock_guard lock(handle.operation_mutex_);
  // The operation stays in the slot, so that the next start, a clear or the destructor still joins
  // the thread.
  if (handle.operation_) handle.operation_->cancel->store(true);
}

base::Status clear_index(IndexHandle& handle) {
  IndexState& state = *handle.state_;
  // Raised before the lock, so the epochs move on while another start or clear still holds it, and
  // even when this clear fails.
  raise_lane_epochs(state);
  std::lock_guard lock(handle.operation_mutex_);
  if (!handle.stop_recorded_operation()) return base::fail("file-search:worker");
  const std::filesystem::path folder = handle.db_path_.parent_path();
  // A bare file name such as "index.sqlite" has an empty parent; the names below would then be
  // looked up in the working directory.
  if (folder.empty()) return base::fail("file-search:storage");
  if (auto info = handle.env_.file_info(folder); info && info->kind == os::FileKind::Symlink)
    return base::fail("file-search:storage");
  for (const char* name : kDatabaseFiles)
    if (auto deleted = delete_database_file(handle.env_, folder / name); !deleted) return deleted;
  std::uint64_t generation = 0;
  {
    std::unique_lock cache(state.cache_mutex);
    state.cache = EntryCache(state.cache.generation() + 1);
    generation = state.cache.generation();
  }
  {
    std::lock_guard status(state.status_mutex);
    IndexStatus fresh;
    fresh.generation = generation;
    state.status = std::move(fresh);
  }
  std::lock_guard skipped(state.skipped_mutex);
  state.skipped_by_root.clear();
  return {};
}

IndexStatus snapshot_index_state(const IndexHandle& handle) {
  const IndexState& state = *handle.state();
  std::lock_guard status(state.status_mutex);
  return state.status;
}

}  // namespace native_runtime::file_search
