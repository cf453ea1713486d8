#include "native_runtime/file_search/index/root_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "native_runtime/file_search/index/file_metadata.h"
#include "native_runtime/file_search/index/index_database.h"
#include "native_runtime/file_search/index/index_state.h"
#include "native_runtime/file_search/index/path_codec.h"
#include "native_runtime/file_search/index/scope_policy.h"
#include "native_runtime/file_search/worker/worker_client.h"
#include "os/env.h"
#include "os/mounts.h"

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
// following a final link.
enum class Kind { File, Folder, FolderLink, Unreadable };

Kind classify(int folder_fd, const char* name, std::uint64_t folder_device) {
  struct statx info {};
  if (::statx(folder_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &info) != 0) return Kind::Unreadable;
  if (S_ISLNK(info.stx_mode)) {
    struct stat target {};
    return ::fstatat(folder_fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode) ? Kind::FolderLink : Kind::File;
  }
  if (!S_ISDIR(info.stx_mode)) return Kind::File;
  const bool mount_root = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
                              ? (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
                              : makedev(info.stx_dev_major, info.stx_dev_minor) != folder_device;
  return mount_root ? Kind::FolderLink : Kind::Folder;
}

std::int64_t walk_start_second(os::Env& env) {
  return static_cast<std::int64_t>(env.unix_time_nanos() / 1'000'000'000ULL);
}

base::Status write_batch(std::vector<IndexEntry>& batch, IndexStorage& storage, IndexState& state, std::int64_t seen) {
  return index_transaction(batch, storage, state, seen);
}

base::Status scan_local(const ScanContext& context, std::string_view root, IndexStorage& storage, IndexState& state,
                        const std::atomic<bool>& cancel, SeenPaths& seen, bool& partial) {
  const ScopePolicy& policy = storage.policy();
  const bool has_spec = policy.spec.has_value();
  const std::int64_t stamp = walk_start_second(context.env);
  std::vector<IndexEntry> batch;
  std::vector<std::string> stack{std::string(root)};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    if (cancel.load(std::memory_order_relaxed)) return {};
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
      if (fd >= 0) ::close(fd);
      partial = true;
      add_skipped(state, 1);
      continue;
    }
    struct stat self {};
    const std::uint64_t device = ::fstat(fd, &self) == 0 ? self.st_dev : 0;
    while (true) {
      if (cancel.load(std::memory_order_relaxed)) {
        ::closedir(dir);
        return {};
      }
      errno = 0;
      const dirent* item = ::readdir(dir);
      if (!item) {
        if (errno != 0) {
          partial = true;
          add_skipped(state, 1);
        }
        break;
      }
      const std::string_view name = item->d_name;
      if (name == "." || name == "..") continue;
      std::string path = join(folder, name);
      if (path_lies_under(path, storage.folder()) || scope_excludes(policy, path)) continue;
      const Kind kind = classify(fd, item->d_name, device);
      if (kind == Kind::Unreadable) {
        partial = true;
        continue;
      }
      if (kind == Kind::Folder) {
        stack.push_back(std::move(path));
      } else if (kind == Kind::FolderLink) {
        if (!has_spec) add_skipped(state, 1);
      } else {
        auto entry = build_index_entry(path, 0);
        if (!entry) continue;
        seen.insert(std::move(path));
        batch.push_back(std::move(*entry));
        if (batch.size() >= kLocalBatchEntries) {
          if (auto written = write_batch(batch, storage, state, stamp); !written) {
            ::closedir(dir);
            return written;
          }
          set_index_phase(state, kPhaseIndexing);
        }
      }
    }
    ::closedir(dir);
  }
  return write_batch(batch, storage, state, stamp);
}

base::Status scan_remote(const ScanContext& context, std::string_view root, IndexStorage& storage, IndexState& state,
                         const std::atomic<bool>& cancel, SeenPaths& seen, bool& partial) {
  std::vector<IndexEntry> batch;
  base::Result<std::uint64_t> outcome = base::fail("file-search:worker");
  if (auto command = worker_command(context.env)) {
    WorkerSink sink;
    sink.policy = &storage.policy();
    sink.entry = [&](IndexEntry entry) -> base::Status {
      if (path_lies_under(*entry.path, storage.folder())) return {};
      seen.insert(*entry.path);
      batch.push_back(std::move(entry));
      if (batch.size() < kWorkerBatchEntries) return {};
      if (auto written = write_batch(batch, storage, state, 0); !written) return written;
      set_index_phase(state, kPhaseIndexing);
      return {};
    };
    outcome = run_worker_request(worker_request::Scan{encode_path_bytes(root), policy_spec(storage.policy())},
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
  const std::string text = path_display_text(root);
  std::lock_guard lock(state.status_mutex);
  auto& listed = state.status.unavailable;
  if (std::find(listed.begin(), listed.end(), text) == listed.end()) listed.push_back(text);
}

void unlist_unavailable(IndexState& state, std::string_view root) {
  std::lock_guard lock(state.status_mutex);
  std::erase_if(state.status.unavailable, [&](const std::string& text) { return names_same_path(text, root); });
}

base::Status scan_root(const ScanContext& context, std::string_view root, IndexStorage& storage, IndexState& state,
                       const std::atomic<bool>& cancel, SeenPaths& seen, bool& partial) {
  if (path_lies_under(root, storage.folder()) || scope_excludes(storage.policy(), root)) return {};
  if (is_remote_root(context.mounts, root)) return scan_remote(context, root, storage, state, cancel, seen, partial);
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
  return scan_local(context, root, storage, state, cancel, seen, partial);
}

}  // namespace native_runtime::file_search
