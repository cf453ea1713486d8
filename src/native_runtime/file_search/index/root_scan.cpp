#include "native_runtime/file_search/index/root_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/utf8.h"
#include "native_runtime/file_search/index/file_metadata.h"
#include "native_runtime/file_search/index/index_database.h"
#include "native_runtime/file_search/index/index_state.h"
#include "native_runtime/file_search/index/scope_policy.h"
#include "native_runtime/file_search/query/query_records.h"
#include "native_runtime/file_search/worker/worker_client.h"
#include "os/env.h"
#include "os/mounts.h"
#include "os/path_codec.h"

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace native_runtime::file_search {
namespace {

bool names_same_path(std::string_view a, std::string_view b) { return path_compare_key(a) == path_compare_key(b); }

std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// What one listed name is, read through the folder's descriptor without
// following a final link, with what a file's entry needs: the one read the
// walk makes per name.
enum class Kind { File, Folder, FolderLink, Unreadable };

struct Listed {
  Kind kind = Kind::Unreadable;
  std::optional<std::uint64_t> size;  // none for a link
  std::optional<std::uint64_t> modified;
};

Listed classify(int folder_fd, const char* name, std::uint64_t folder_device) {
  struct statx info {};
  if (::statx(folder_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_SIZE | STATX_MTIME, &info) !=
      0)
    return {};
  Listed listed;
  if (info.stx_mtime.tv_sec >= 0) listed.modified = static_cast<std::uint64_t>(info.stx_mtime.tv_sec);
  if (S_ISLNK(info.stx_mode)) {
    struct stat target {};
    listed.kind = ::fstatat(folder_fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode) ? Kind::FolderLink : Kind::File;
    return listed;
  }
  if (!S_ISDIR(info.stx_mode)) {
    listed.kind = Kind::File;
    listed.size = info.stx_size;
    return listed;
  }
  const bool mount_root = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
                              ? (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
                              : makedev(info.stx_dev_major, info.stx_dev_minor) != folder_device;
  listed.kind = mount_root ? Kind::FolderLink : Kind::Folder;
  return listed;
}

std::int64_t walk_start_second(os::Env& env) {
  return static_cast<std::int64_t>(env.unix_time_nanos() / 1'000'000'000ULL);
}

base::Status write_batch(std::vector<IndexEntry>& batch, IndexStorage& storage, IndexState& state, std::int64_t seen) {
  return index_transaction(batch, storage, state, seen);
}

// A batch of the walk, in walk order, with its entries' path blobs; the
// last one is what remained when the walk ended.
struct WalkBatch {
  std::vector<IndexEntry> entries;
  PathBlobs blobs;
  bool last = false;
};

// Full batches the walk keeps ready while the writer is busy.
constexpr std::size_t kBatchesAhead = 4;
// A folder's names are ordered in runs of at most this many, so that a huge
// folder costs no more memory than this.
constexpr std::size_t kOrderedRun = std::size_t{1} << 16;

// One name of a folder's listing, read and classified.
struct Found {
  std::string name;
  Listed listed;
  std::vector<std::uint8_t> key;  // the name as the path index orders it
};

// The local walk, in the order the scan writes: folders depth-first with the
// last subfolder found first, files in listing order. The listing of a
// folder gives its files in the order of the path index (the name's UTF-16LE
// bytes), then its subfolders in the reverse of that order, so that the
// first subfolder by that order is visited first: rows reach the index
// nearly in its own order, where its row statement is fastest. It runs on a
// thread of its own so that listing, reading metadata and encoding the path
// blobs overlap the writer's transactions; it stops when the writer has gone.
class LocalWalk {
 public:
  LocalWalk(std::string_view root, const IndexStorage& storage, IndexState& state, const std::atomic<bool>& cancel,
            SeenPaths& seen, bool note_seen, base::Sender<WalkBatch> out)
      : root_(root),
        storage_(storage),
        state_(state),
        cancel_(cancel),
        seen_(seen),
        note_seen_(note_seen),
        out_(std::move(out)) {}

  // Whether something was missed; read after the walk has ended.
  bool partial() const { return partial_; }
  // After a failure: the writer sees the end.
  void abandon() { out_.reset(); }

  // Walks, then lets go of the channel so that the writer sees the end.
  void run() {
    walk();
    out_.reset();
  }

 private:
  void walk() {
    std::vector<std::string> stack{root_};
    batch_.reserve(kLocalBatchEntries);
    while (!stack.empty()) {
      const std::string folder = std::move(stack.back());
      stack.pop_back();
      if (cancelled()) return;
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
      if (!dir) {
        if (fd >= 0) ::close(fd);
        missed(1);
        continue;
      }
      struct stat self {};
      const std::uint64_t device = ::fstat(fd, &self) == 0 ? self.st_dev : 0;
      // Only a folder that holds the storage folder, or lies in it, can list
      // a name that lies in it.
      const bool storage_below = os::path_lies_under(storage_.folder(), folder);
      const bool in_storage = os::path_lies_under(folder, storage_.folder());
      // The parent text every file of this folder shares, made at its first
      // file, and the blob of the folder's part of their paths.
      SharedText parent;
      os::encode_path_bytes_into(join(folder, ""), prefix_);
      bool more = true;
      bool ended = true;
      while (more && ended) {
        found_.clear();
        more = read_run(dir, fd, folder, device, storage_below || in_storage);
        ended = write_run(folder, stack, parent);
      }
      ::closedir(dir);
      if (!ended) return;
    }
    base::ignore_result(out_->send(WalkBatch{std::move(batch_), std::move(blobs_), true}),
                        "a writer that has stopped wants nothing more");
  }

  // Up to kOrderedRun names of the folder into found_; false once the listing
  // has ended (or the walk is cancelled).
  bool read_run(DIR* dir, int fd, const std::string& folder, std::uint64_t device, bool test_storage) {
    const ScopePolicy& policy = storage_.policy();
    while (found_.size() < kOrderedRun) {
      if (cancelled()) return false;
      errno = 0;
      const dirent* item = ::readdir(dir);
      if (!item) {
        if (errno != 0) missed(1);
        return false;
      }
      const std::string_view name = item->d_name;
      if (name == "." || name == "..") continue;
      if (test_storage || policy.spec) {
        const std::string path = join(folder, name);
        if ((test_storage && os::path_lies_under(path, storage_.folder())) || scope_excludes(policy, path)) continue;
      }
      const Listed listed = classify(fd, item->d_name, device);
      if (listed.kind == Kind::Unreadable) {
        partial_ = true;
        continue;
      }
      Found entry{std::string(name), listed, {}};
      os::encode_path_bytes_into(entry.name, entry.key);
      found_.push_back(std::move(entry));
    }
    return true;
  }

  // The run's files, then its subfolders onto the stack; false when the
  // walk is cancelled or the writer has gone.
  bool write_run(const std::string& folder, std::vector<std::string>& stack, SharedText& parent) {
    const auto is_file = [](const Found& f) { return f.listed.kind == Kind::File; };
    const auto files_end = std::partition(found_.begin(), found_.end(), is_file);
    std::sort(found_.begin(), files_end, [](const Found& a, const Found& b) { return a.key < b.key; });
    std::sort(files_end, found_.end(), [](const Found& a, const Found& b) { return a.key > b.key; });
    const bool has_spec = storage_.policy().spec.has_value();
    for (auto& entry : found_) {
      if (cancelled()) return false;
      if (entry.listed.kind == Kind::Folder) {
        stack.push_back(join(folder, entry.name));
      } else if (entry.listed.kind == Kind::FolderLink) {
        // Counted, but the scan is still complete: the link is not ours to follow.
        if (!has_spec) add_skipped(state_, 1);
      } else if (!add_file(join(folder, entry.name), entry, parent)) {
        return false;
      }
    }
    return true;
  }

  bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }

  void missed(std::uint64_t count) {
    partial_ = true;
    add_skipped(state_, count);
  }

  // False when the writer has gone.
  bool add_file(std::string path, const Found& found, SharedText& parent) {
    const Listed& listed = found.listed;
    const auto name = os::path_file_name(path);
    const auto folder = os::path_parent(path);
    if (!name || !folder) return true;
    if (!parent) parent = std::make_shared<const std::string>(os::path_display_text(*folder));
    IndexEntry entry;
    entry.size = listed.size;
    entry.modified = listed.modified;
    entry.name = base::is_valid_utf8(*name) ? std::string(*name) : os::path_display_text(*name);
    entry.extension = file_extension_lower(entry.name);
    entry.parent = parent;
    // A sequence never runs across the separator: the path's blob is the
    // folder's part and the name's.
    blobs_.add(prefix_, found.key);
    entry.path = std::make_shared<const std::string>(path);
    entry.scanned = true;
    if (note_seen_) seen_.insert(std::move(path));
    batch_.push_back(std::move(entry));
    if (batch_.size() < kLocalBatchEntries) return true;
    WalkBatch full{std::move(batch_), std::move(blobs_), false};
    batch_.clear();
    batch_.reserve(kLocalBatchEntries);
    blobs_ = PathBlobs();
    return out_->send(std::move(full)).status == base::SendStatus::Accepted;
  }

  std::string root_;
  const IndexStorage& storage_;
  IndexState& state_;
  const std::atomic<bool>& cancel_;
  SeenPaths& seen_;
  const bool note_seen_;
  std::optional<base::Sender<WalkBatch>> out_;
  std::vector<Found> found_;
  std::vector<IndexEntry> batch_;
  PathBlobs blobs_;
  std::vector<std::uint8_t> prefix_;
  bool partial_ = false;
};

// A written batch on its way into the cache.
struct WrittenBatch {
  std::vector<IndexEntry> entries;
  bool last = false;
};

base::Status scan_local(const ScanContext& context, std::string_view root, IndexStorage& storage, IndexState& state,
                        const std::atomic<bool>& cancel, SeenPaths& seen, bool note_seen, bool& partial) {
  const std::int64_t stamp = walk_start_second(context.env);
  auto [sender, receiver] = base::bounded_channel<WalkBatch>(kBatchesAhead);
  LocalWalk walk(root, storage, state, cancel, seen, note_seen, std::move(sender));
  std::exception_ptr failure;
  std::thread walker([&] {
    try {
      walk.run();
    } catch (...) {
      failure = std::current_exception();
      walk.abandon();
    }
  });
  // Written batches go into the cache on a thread of their own, in the order
  // they were written, while this one writes the next: each batch reaches the
  // cache only after its COMMIT, as every write does. That thread also sets
  // the phase after each batch but the last, so that this one runs the row
  // statements and nothing else.
  auto [written_sender, written_receiver] = base::bounded_channel<WrittenBatch>(kBatchesAhead);
  base::Status cached;
  std::exception_ptr cache_failure;
  std::thread cacher([&, batches = std::move(written_receiver)]() mutable {
    try {
      while (auto batch = batches.recv()) {
        cached = move_into_cache(batch->entries, storage, state);
        if (!cached) return;
        if (!batch->last) set_index_phase(state, kPhaseIndexing);
      }
    } catch (...) {
      cache_failure = std::current_exception();
    }
  });
  // The walk lets go of its sender when it ends: once every batch is taken,
  // recv() gives nothing. A cancelled walk drops its unfinished
  // batch; full batches it handed over before are written as they would have
  // been had the walk waited for them.
  base::Status result;
  {
    auto batches = std::move(receiver);
    auto to_cache = std::move(written_sender);
    while (auto batch = batches.recv()) {
      if (auto written = write_index_rows(batch->entries, batch->blobs, storage, stamp); !written) {
        result = written;
        break;
      }
      // A cache that stopped taking batches has its reason, returned below.
      if (to_cache.send(WrittenBatch{std::move(batch->entries), batch->last}).status != base::SendStatus::Accepted)
        break;
    }
  }  // the receiver goes here, which frees a walk waiting for room; the sender ends the cache's loop
  walker.join();
  cacher.join();
  if (failure) std::rethrow_exception(failure);
  if (cache_failure) std::rethrow_exception(cache_failure);
  if (walk.partial()) partial = true;
  if (result && !cached) return cached;
  return result;
}

base::Status scan_remote(const ScanContext& context, std::string_view root, IndexStorage& storage, IndexState& state,
                         const std::atomic<bool>& cancel, SeenPaths& seen, bool note_seen, bool& partial) {
  std::vector<IndexEntry> batch;
  base::Result<std::uint64_t> outcome = base::fail("file-search:worker");
  if (auto command = worker_command(context.env)) {
    WorkerSink sink;
    sink.policy = &storage.policy();
    sink.entry = [&](IndexEntry entry) -> base::Status {
      if (os::path_lies_under(*entry.path, storage.folder())) return {};
      if (note_seen) seen.insert(*entry.path);
      batch.push_back(std::move(entry));
      if (batch.size() < kWorkerBatchEntries) return {};
      if (auto written = write_batch(batch, storage, state, 0); !written) return written;
      set_index_phase(state, kPhaseIndexing);
      return {};
    };
    outcome = run_worker_request(worker_request::Scan{os::encode_path_bytes(root), policy_spec(storage.policy())},
                                 std::move(*command), kScanTimeout, cancel, sink);
  }
  if (auto written = write_batch(batch, storage, state, 0); !written) return written;
  if (outcome) {
    partial = partial || *outcome != 0;
    {
      std::lock_guard lock(state.status_mutex);
      state.status.skipped += *outcome;
    }
    unlist_unavailable(state, root);
    return {};
  }
  const std::string& error = outcome.error();
  if (error == "file-search:worker" || error == "file-search:scope-timeout" || error == "file-search:scope-unavailable") {
    partial = true;
    add_skipped(state, 1);
    list_unavailable(state, root);
    return {};
  }
  if (error == "file-search:cancelled") {
    partial = true;
    return {};
  }
  return base::fail(error);
}

}  // namespace

bool is_remote_root(const os::MountTable& mounts, std::string_view root) { return os::path_is_remote(mounts, root); }

void add_skipped(IndexState& state, std::uint64_t count) {
  std::lock_guard lock(state.status_mutex);
  state.status.skipped += count;
}

void list_unavailable(IndexState& state, std::string_view root) {
  const std::string text = os::path_display_text(root);
  std::lock_guard lock(state.status_mutex);
  auto& listed = state.status.unavailable;
  if (std::find(listed.begin(), listed.end(), text) == listed.end()) listed.push_back(text);
}

void unlist_unavailable(IndexState& state, std::string_view root) {
  std::lock_guard lock(state.status_mutex);
  std::erase_if(state.status.unavailable, [&](const std::string& text) { return names_same_path(text, root); });
}

base::Status scan_root(const ScanContext& context, std::string_view root, IndexStorage& storage, IndexState& state,
                       const std::atomic<bool>& cancel, SeenPaths& seen, bool& partial, bool note_seen) {
  if (os::path_lies_under(root, storage.folder()) || scope_excludes(storage.policy(), root)) return {};
  if (is_remote_root(context.mounts, root)) return scan_remote(context, root, storage, state, cancel, seen, note_seen, partial);
  if (auto metadata = read_file_metadata(root)) {
    const bool walk = metadata->directory &&
                      (!metadata->reparse_point || (metadata->mount_point && !metadata->symbolic_link) ||
                       is_cloud_placeholder_dir(root));
    if (!walk) {
      partial = true;
      add_skipped(state, 1);
      return {};
    }
  }
  return scan_local(context, root, storage, state, cancel, seen, note_seen, partial);
}

}  // namespace native_runtime::file_search
