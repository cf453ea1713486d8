#pragma once
// The persistent half of the file index: one SQLite file ("files" rows of
// path, size and modification time under a stable id, and a "metadata" table
// of schema version, scope fingerprint, volume identities and journal
// checkpoints). One indexer run opens it, sweeps what the scope no longer
// admits, loads the rest into the entry cache, and from then on writes every
// change to the database first and to the cache after COMMIT. Every statement
// runs on the thread that owns the storage.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/file_search/index/checkpoint.h"
#include "native_runtime/file_search/index/entry_cache.h"
#include "native_runtime/file_search/index/scope_policy.h"
#include "native_runtime/file_search/index/sql_connection.h"

namespace os {
class Env;
}

namespace native_runtime::file_search {

struct IndexState;

struct IndexConfig {
  // The most entries the cache holds; the load and index_transaction refuse more.
  std::size_t max_cached_entries = kMaxCachedEntries;
};

inline constexpr int kBusyTimeoutMillis = 3000;
inline constexpr std::size_t kMaxMetadataValueBytes = 1'048'576;
inline constexpr std::size_t kMaxPathBlobBytes = 65'536;
inline constexpr std::size_t kSweepPageRows = 1024;

// Run at every open: the pragmas on the first line, each later statement on a
// line of its own after ten spaces.
inline constexpr std::string_view kOpenBatch =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;\n"
    "          CREATE TABLE IF NOT EXISTS files(id INTEGER PRIMARY KEY AUTOINCREMENT,path BLOB NOT NULL UNIQUE,"
    "size INTEGER,modified INTEGER,seen INTEGER NOT NULL);\n"
    "          CREATE TABLE IF NOT EXISTS metadata(key TEXT PRIMARY KEY,value TEXT NOT NULL);\n"
    "          INSERT OR IGNORE INTO metadata VALUES('schema','1');";

// The statement that writes one row: an insert, or an update of the row
// with the same path, that answers the row's id.
inline constexpr std::string_view kWriteRowStatement =
    "INSERT INTO files(path,size,modified,seen) VALUES(?1,?2,?3,?4) ON CONFLICT(path) DO UPDATE SET "
    "size=excluded.size,modified=excluded.modified,seen=excluded.seen RETURNING id";

class IndexStorage {
 public:
  IndexStorage(IndexStorage&&) = default;
  IndexStorage& operator=(IndexStorage&&) = default;

  // The folder that holds the database, resolved through links.
  const std::string& folder() const { return folder_; }
  const ScopePolicy& policy() const { return policy_; }
  const IndexConfig& config() const { return config_; }
  SqlConnection& connection() { return connection_; }

 private:
  friend base::Result<IndexStorage> open_index_storage(os::Env& env, const std::filesystem::path& path,
                                                       ScopePolicy policy, IndexConfig config);
  IndexStorage(std::string folder, ScopePolicy policy, IndexConfig config, SqlConnection connection)
      : folder_(std::move(folder)),
        policy_(std::move(policy)),
        config_(config),
        connection_(std::move(connection)) {}
  std::string folder_;
  ScopePolicy policy_;
  IndexConfig config_;
  SqlConnection connection_;
};

// Opens or creates the database file `path`; its parent is the storage
// folder, created when missing and made owner-only. Errors:
// "file-search:storage" (the folder is a link or cannot be made or secured;
// the database, "-wal" or "-shm" path is a folder or a link),
// "file-search:cache" (the connection, the schema batch or the schema row
// fails), "file-search:cache-version" (a schema other than "1").
base::Result<IndexStorage> open_index_storage(os::Env& env, const std::filesystem::path& path, ScopePolicy policy,
                                              IndexConfig config = {});

// The start-up sweep and load into `cache` (a fresh one nobody else sees).
// Rows under the storage folder, excluded by the policy or under a root whose
// volume key changed are deleted when the fingerprint or the roots changed;
// then the rows under one of `roots` are loaded (others are skipped, never
// deleted). Returns the number of entries loaded.
base::Result<std::uint64_t> load_entry_cache(IndexStorage& storage, std::span<const std::string> roots,
                                             const std::atomic<bool>& cancel, EntryCache& cache);

base::Result<std::optional<Checkpoint>> read_checkpoint(IndexStorage& storage, std::string_view key);
base::Status write_checkpoint(IndexStorage& storage, std::string_view key, const Checkpoint& checkpoint);

// Writes the batch in one transaction, stores each row's id into its entry,
// then moves the entries into the state's cache. The batch is empty
// afterwards. "file-search:index-limit" after COMMIT when a new path meets a
// full cache: the rows stay written, the entries from that one on are dropped.
base::Status index_transaction(std::vector<IndexEntry>& batch, IndexStorage& storage, IndexState& state,
                               std::int64_t seen);

// The two halves of index_transaction, for a writer that moves its written
// batches into the cache on another thread: the rows in one transaction with
// their ids stored into the entries, then the entries into the cache under
// the state's lock ("file-search:index-limit" as above).
base::Status write_index_rows(std::vector<IndexEntry>& entries, IndexStorage& storage, std::int64_t seen);

// The path blobs of a batch, made where the batch is made so that the
// writer runs the statements and nothing else.
class PathBlobs {
 public:
  void add(std::span<const std::uint8_t> blob) { add(blob, {}); }
  // The blob made of two parts.
  void add(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
    bytes_.insert(bytes_.end(), head.begin(), head.end());
    bytes_.insert(bytes_.end(), tail.begin(), tail.end());
    ends_.push_back(bytes_.size());
  }
  std::size_t size() const { return ends_.size(); }
  std::span<const std::uint8_t> operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return {bytes_.data() + begin, ends_[i] - begin};
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> ends_;
};
// The same with each entry's path blob given (the entry's path encoded).
base::Status write_index_rows(std::vector<IndexEntry>& entries, const PathBlobs& blobs, IndexStorage& storage,
                              std::int64_t seen);
base::Status move_into_cache(std::vector<IndexEntry>& entries, const IndexStorage& storage, IndexState& state);

// Deletes the rows of the paths in one transaction.
base::Status delete_paths(IndexStorage& storage, std::span<const SharedPath> paths);

// Truncates the write-ahead log.
base::Status checkpoint_wal(IndexStorage& storage);

}  // namespace native_runtime::file_search
