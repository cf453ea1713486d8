#pragma once
// The indexer thread "plovarix-file-index": one life of an index operation.
// It opens the database, loads and publishes the stored entries, watches the
// local roots, hands network roots to at most two remote-index threads, runs
// a full pass, then applies change batches (at most one per 350 ms), remote
// reports and rescans until it is stopped; at the stop it ends the watcher
// and the remote threads, truncates the write-ahead log and shows "stopped".
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/channel.h"
#include "base/result.h"
#include "native_runtime/file_search/index/full_pass.h"
#include "native_runtime/file_search/index/index_database.h"
#include "native_runtime/file_search/index/index_handle.h"
#include "native_runtime/file_search/index/remote_index.h"
#include "os/mounts.h"
#include "os/watch.h"

namespace native_runtime::file_search {

inline constexpr std::size_t kChangeChannelCapacity = 4096;
inline constexpr std::size_t kMaxPendingChanges = 4096;
inline constexpr std::size_t kRemoteMessagesPerTurn = 8;

struct IndexerConfig {
  // The mount table, read at start and at every full rescan (empty: the
  // system's /proc/self/mountinfo).
  std::function<os::MountTable(os::Env&)> read_mounts;
  AcceleratedRoad accelerated_road;  // empty: no root is accelerated
  RemoteIndexTiming remote_timing;
  IndexConfig index;
  std::chrono::milliseconds batch_spacing{350};
  std::chrono::milliseconds change_wait{150};
  std::chrono::seconds requested_rescan_after{2};
  std::chrono::seconds rescan_interval{300};
  std::chrono::seconds rescan_interval_with_spec{1800};
  // Called on the indexer thread once the database is open (for observers).
  std::function<void(IndexStorage&)> storage_opened;
};

// The watcher's handler: forwards what the indexer may need without ever
// waiting; what it cannot forward sets the rescan flag.
struct ChangeForwarder {
  base::Sender<os::WatchItem> channel;
  std::string db_folder;  // the database's folder as handed over, not resolved
  ScopePolicy policy;
  std::shared_ptr<std::atomic<bool>> rescan_needed;
  std::atomic<std::uint64_t>* seen = nullptr;  // counted after each item
};
void forward_change_event(ChangeForwarder& forwarder, os::WatchItem item);

// The body to give IndexHandleOptions::thread_main.
IndexerThreadMain make_indexer_thread_main(os::Env& env, IndexerConfig config = {});

// Runs the indexer; an error is published as "error" with its text, or as
// "stopped" when the operation was asked to stop from outside.
void indexer_thread_main(os::Env& env, const IndexerConfig& config, IndexerRun run);
base::Status run_indexer(os::Env& env, const IndexerConfig& config, IndexerRun& run);

}  // namespace native_runtime::file_search
