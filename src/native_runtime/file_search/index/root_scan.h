#pragma once
// One root (or one changed folder) brought in line with the disk: local
// folders are walked here, network folders are scanned by a worker child so
// that a share that stops answering can be given up. Rows reach the database
// and the cache in transactions; the caller gets the paths seen and whether
// anything was missed, and decides what of the rest to delete or mark stale.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/result.h"
#include "native_runtime/file_search/index/entry_cache.h"

namespace os {
class Env;
struct MountTable;
}  // namespace os

namespace native_runtime::file_search {

class IndexStorage;
struct IndexState;

using SeenPaths = std::unordered_set<std::string, StringHash, std::equal_to<>>;

inline constexpr std::size_t kLocalBatchEntries = 256;
inline constexpr std::size_t kWorkerBatchEntries = 128;

// What a scan needs of its surroundings: the Env (clock, worker executable)
// and the mount table that tells local from remote folders.
struct ScanContext {
  os::Env& env;
  const os::MountTable& mounts;
};

// A root is remote when its mount is a network file system or unknown.
bool is_remote_root(const os::MountTable& mounts, std::string_view root);

// Scans `root`: every path written goes into `seen` (unless `note_seen` is
// false: a caller that needs no sweep afterwards saves the set); `partial` is
// set when something was missed (never cleared). Skips and unavailable roots
// are counted in the state's status. Fails only with storage errors, the
// worker's protocol and path errors, and the like.
base::Status scan_root(const ScanContext& context, std::string_view root, IndexStorage& storage, IndexState& state,
                       const std::atomic<bool>& cancel, SeenPaths& seen, bool& partial, bool note_seen = true);

// Status helpers shared by the scans and the indexer. Each takes the status
// lock for its own moment only.
void add_skipped(IndexState& state, std::uint64_t count);
// Appends the root's text unless that text is listed already.
void list_unavailable(IndexState& state, std::string_view root);
// Drops every listed text that names the same path as `root`.
void unlist_unavailable(IndexState& state, std::string_view root);

}  // namespace native_runtime::file_search
