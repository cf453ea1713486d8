#pragma once
// The process's file index: the database path, the shared index state, and
// the slot of the running index operation (one life of the indexer thread
// "plovarix-file-index"). Starts and clears hold the slot's lock for their
// whole run and join the previous thread first, so at most one indexer thread
// runs per handle.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "native_runtime/file_search/index/index_state.h"
#include "native_runtime/file_search/index/scope_policy.h"

namespace os {
class Env;
}

namespace native_runtime::file_search {

inline constexpr std::string_view kIndexThreadName = "plovarix-file-index";

// Names the calling thread: the kernel keeps 15 bytes of the name, the log
// line keeps all of it.
void name_this_thread(std::string_view name);

// What one operation's indexer thread receives.
struct IndexerRun {
  std::filesystem::path db_path;
  std::vector<std::string> roots;
  std::shared_ptr<IndexState> state;
  std::shared_ptr<std::atomic<bool>> cancel;  // the operation's stop request
  bool accelerated = false;
  ScopePolicy policy;
};

// The indexer thread's body. An exception leaving it counts as a crash, which
// the next start or clear reports as "file-search:worker".
using IndexerThreadMain = std::function<void(IndexerRun)>;
// Starts a thread running `body`; none when the system refuses one.
using ThreadStarter = std::function<std::optional<std::thread>(std::function<void()> body)>;

struct IndexHandleOptions {
  IndexerThreadMain thread_main;
  // Empty: a real thread.
  ThreadStarter start_thread;
};

class IndexHandle {
 public:
  IndexHandle(os::Env& env, std::filesystem::path db_path, IndexHandleOptions options);
  // Stops and joins a running operation.
  ~IndexHandle();
  IndexHandle(const IndexHandle&) = delete;
  IndexHandle& operator=(const IndexHandle&) = delete;

  const std::filesystem::path& db_path() const { return db_path_; }
  const std::shared_ptr<IndexState>& state() const { return state_; }

  friend base::Status start_index_operation(IndexHandle& handle, std::span<const std::string> roots,
                                            bool accelerated, ScopePolicy policy);
  friend void finish_index_operation(IndexHandle& handle);
  friend base::Status clear_index(IndexHandle& handle);

 private:
  struct Operation {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> crashed;
  };
  // Sets the recorded operation's flag and joins it; false when it crashed.
  // The slot is empty afterwards. Called under operation_mutex_.
  bool stop_recorded_operation();

  os::Env& env_;
  std::filesystem::path db_path_;
  std::shared_ptr<IndexState> state_;
  IndexHandleOptions options_;
  std::mutex operation_mutex_;
  std::optional<Operation> operation_;
};

// A new handle whose state is new_index_open_state(); no file is opened.
std::shared_ptr<IndexHandle> open_index_blocking(os::Env& env, std::filesystem::path db_path,
                                                 IndexHandleOptions options);

// Replaces any running operation: stops and joins it, raises both lane epochs,
// empties the cache (one generation up), resets the counts and shows
// "loading" with the given roots, then starts the indexer thread.
// "file-search:worker" when the previous thread crashed (nothing changed) or
// no thread can be started (the status then shows "error").
base::Status start_index_operation(IndexHandle& handle, std::span<const std::string> roots, bool accelerated,
                                   ScopePolicy policy);
// "file-search:cancelled" without starting anything when `cancel` is set;
// otherwise start_index_operation with the empty policy.
base::Status start_index_unless_cancelled(const std::atomic<bool>& cancel, IndexHandle& handle,
                                          std::span<const std::string> roots, bool accelerated);
// Raises the running operation's stop flag; does not wait.
void finish_index_operation(IndexHandle& handle);
// Stops the operation, deletes "index.sqlite", "index.sqlite-wal" and
// "index.sqlite-shm" beside the database and resets the status to
// "unconfigured". "file-search:storage" when the folder is a link or a file
// cannot be deleted (the names before it are gone; cache and status stay).
base::Status clear_index(IndexHandle& handle);
IndexStatus snapshot_index_state(const IndexHandle& handle);

}  // namespace native_runtime::file_search
