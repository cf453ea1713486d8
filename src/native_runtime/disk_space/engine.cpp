#include "native_runtime/disk_space/engine.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "native_runtime/core/scan_safety/scan_safety.h"
#include "native_runtime/disk_space/tree.h"
#include "os/dir_handle.h"
#include "os/env.h"
#include "os/file_attributes.h"
#include "os/mounts.h"

namespace native_runtime::disk_space {
namespace {

constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();

SkipReason reason_of(int code) {
  if (code == ENOENT) return SkipReason::Missing;
  if (code == EACCES || code == EPERM) return SkipReason::Permission;
  return SkipReason::Read;
}

std::unexpected<std::string> root_error() { return std::unexpected(std::string(kRootError)); }

// One folder's names, read whole when it is opened, in one buffer that is
// kept for its depth.
struct Listing {
  std::string names;
  std::vector<std::uint32_t> ends;
  std::optional<int> read_error;  // a read that failed after the names
  void clear() {
    names.clear();
    ends.clear();
    read_error.reset();
  }
  std::size_t size() const { return ends.size(); }
  std::string_view name(std::size_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(names).substr(begin, ends[i] - begin);
  }
};

void read_listing(const os::DirHandle& folder, os::EntryReader& reader, Listing& listing, bool reverse) {
  listing.clear();
  if (auto started = reader.start(folder); !started) {
    listing.read_error = started.error().code;
    return;
  }
  while (true) {
    auto entry = reader.next();
    if (!entry) {
      listing.read_error = entry.error().code;
      break;
    }
    if (!*entry) break;
    listing.names.append((*entry)->name);
    listing.ends.push_back(static_cast<std::uint32_t>(listing.names.size()));
  }
  if (!reverse || listing.ends.size() < 2) return;
  Listing reversed;
  for (std::size_t i = listing.size(); i-- > 0;) {
    reversed.names.append(listing.name(i));
    reversed.ends.push_back(static_cast<std::uint32_t>(reversed.names.size()));
  }
  reversed.read_error = listing.read_error;
  listing = std::move(reversed);
}

struct Frame {
  std::uint64_t node;
  std::uint32_t depth;
  std::uint64_t device;
  os::DirHandle folder;
  std::size_t next = 0;
};

struct IdentityHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& key) const {
    return std::hash<std::uint64_t>{}(key.first * 0x9e3779b97f4a7c15ULL ^ key.second);
  }
};

class Walk {
 public:
  Walk(os::Env& env, std::string root, std::string_view job_id, const std::atomic<bool>& cancel,
       const DiskScanLimits& limits, const DiskProgressSink& progress, const DiskScanHooks& hooks)
      : env_(env), cancel_(cancel), limits_(limits), progress_(progress), hooks_(hooks), root_(std::move(root)) {
    result_ = std::make_shared<DiskScanResult>();
    result_->job_id = std::string(job_id);
  }

  std::shared_ptr<DiskScanResult> run() {
    start_ms_ = env_.monotonic_millis();
    last_progress_ms_ = start_ms_ - 1000;
    DiskScanResult& r = *result_;
    const std::string_view root = root_;
    // A root without a final name (the file system's root) is named by its whole path.
    std::size_t name_start = root.find_last_of('/') + 1;
    if (name_start >= root.size()) name_start = 0;
    add_node(kNoParent, root, "", name_start);
    r.nodes[0].kind = NodeKind::Directory;
    directories_ = 1;
    path_total_ = root.size();

    auto folder = os::DirHandle::open_path(root_);
    auto self = folder ? folder->stat_self() : os::OsResult<os::FileInfo>(std::unexpected(folder.error()));
    if (!folder || !self) {
      skip(0, root, reason_of(folder ? self.error().code : folder.error().code));
    } else {
      push(0, 0, self->device, std::move(*folder));
    }
    walk();
    for (const auto& frame : stack_) r.nodes[frame.node].partial = true;
    stack_.clear();

    aggregate_nodes(r);
    order_children(r);
    const TreeNode& top = r.nodes[0];
    r.files = top.files;
    r.directories = top.directories + 1;
    r.entries = entries_;
    r.hard_links = hard_links_;
    r.skipped = skipped_;
    r.issue_count = skipped_;
    r.partial = r.cancelled || r.limit_reason != LimitReason::None || skipped_ != 0;
    if (r.partial) r.nodes[0].partial = true;
    r.elapsed_ms = env_.monotonic_millis() - start_ms_;
    return result_;
  }

 private:
  void walk() {
    DiskScanResult& r = *result_;
    while (!stack_.empty()) {
      if (cancel_.load(std::memory_order_seq_cst)) {
        r.cancelled = true;
        return;
      }
      if (entries_ >= limits_.max_entries || r.nodes.size() >= limits_.max_entries) {
        r.limit_reason = LimitReason::Entries;
        return;
      }
      const std::uint64_t now = env_.monotonic_millis();
      if (now - start_ms_ >= static_cast<std::uint64_t>(limits_.time_limit.count())) {
        r.limit_reason = LimitReason::Time;
        return;
      }
      Frame& frame = stack_.back();
      if (now - last_progress_ms_ >= static_cast<std::uint64_t>(kProgressInterval.count())) {
        emit_progress(frame.node, now);
        last_progress_ms_ = now;
      }
      Listing& listing = listings_[frame.depth];
      if (frame.next >= listing.size()) {
        if (listing.read_error) {
          const int code = *listing.read_error;
          listing.read_error.reset();
          ++entries_;
          skip(frame.node, r.path_of(frame.node), reason_of(code));
          continue;
        }
        stack_.pop_back();
        continue;
      }
      if (hooks_.before_entry) hooks_.before_entry(entries_);
      const std::string_view raw_name = listing.name(frame.next++);
      ++entries_;
      if (!visit(frame, raw_name)) return;
    }
  }

  // One entry of the folder on top; false when the walk must stop.
  bool visit(Frame& frame, std::string_view raw_name) {
    DiskScanResult& r = *result_;
    const std::uint64_t parent = frame.node;
    const std::string_view parent_path = r.path_of(parent);
    const bool separator = parent_path.empty() || parent_path.back() != '/';
    const std::string lossy = base::is_valid_utf8(raw_name) ? std::string() : base::utf8_lossy(raw_name);
    const std::string_view name = lossy.empty() ? raw_name : std::string_view(lossy);
    const std::uint64_t length = parent_path.size() + (separator ? 1 : 0) + name.size();
    path_total_ += length;
    if (path_total_ > limits_.path_text_budget) {
      r.limit_reason = LimitReason::Memory;
      return false;
    }
    const std::uint64_t id = add_child(parent, separator, name);
    auto info = frame.folder.stat_entry(raw_name);
    if (!info) {
      skip(id, r.path_of(id), reason_of(info.error().code));
      return true;
    }
    const auto attributes = os::attributes_of(*info, raw_name, frame.device);
    if (attributes.bits & os::kUnmeasuredMask) {
      skip(id, r.path_of(id),
           (attributes.bits & os::kAttributeReparsePoint) ? SkipReason::Link : SkipReason::Offline);
      return true;
    }
    TreeNode& node = r.nodes[id];
    if (info->kind == os::FileKind::Directory) {
      node.kind = NodeKind::Directory;
      ++directories_;
      const std::uint32_t depth = frame.depth + 1;
      if (depth < limits_.max_depth) {
        auto child = frame.folder.open_child(raw_name);
        if (!child) {
          skip(id, r.path_of(id), reason_of(child.error().code));
        } else {
          push(id, depth, info->device, std::move(*child));
        }
      } else {
        skip(id, r.path_of(id), SkipReason::Depth);
        if (r.limit_reason == LimitReason::None) r.limit_reason = LimitReason::Depth;
      }
      return true;
    }
    // Anything else is a file of its stat size; its identity is (device, inode).
    node.kind = NodeKind::File;
    node.bytes = info->size;
    node.logical_bytes = info->size;
    node.files = 1;
    ++files_;
    if (info->link_count <= 1) {
      add_bytes(info->size);
      return true;
    }
    const auto [found, inserted] = identities_.try_emplace({info->device, info->inode}, id);
    if (inserted) {
      add_bytes(info->size);
      return true;
    }
    ++hard_links_;
    const std::uint64_t other = found->second;
    // The link with the smaller path text carries the bytes (the earlier on equal texts).
    const bool keep_new = r.path_of(id) < r.path_of(other);
    const std::uint64_t keeper = keep_new ? id : other;
    const std::uint64_t loser = keep_new ? other : id;
    const std::uint64_t size = r.nodes[other].bytes;
    r.nodes[keeper].bytes = size;
    r.nodes[keeper].duplicate = false;
    r.nodes[loser].bytes = 0;
    r.nodes[loser].duplicate = true;
    found->second = keeper;
    return true;
  }

  void push(std::uint64_t node, std::uint32_t depth, std::uint64_t device, os::DirHandle folder) {
    if (listings_.size() <= depth) listings_.resize(depth + 1);
    read_listing(folder, reader_, listings_[depth], hooks_.reverse_listings);
    stack_.push_back(Frame{node, depth, device, std::move(folder), 0});
  }

  std::uint64_t add_node(std::uint64_t parent, std::string_view prefix, std::string_view name, std::size_t name_start) {
    DiskScanResult& r = *result_;
    TreeNode node;
    node.parent = parent;
    node.path_offset = r.paths.size();
    r.paths.append(prefix);
    r.paths.append(name);
    node.path_length = static_cast<std::uint32_t>(r.paths.size() - node.path_offset);
    node.name_start = static_cast<std::uint32_t>(name_start);
    r.nodes.push_back(node);
    return r.nodes.size() - 1;
  }

  std::uint64_t add_child(std::uint64_t parent, bool separator, std::string_view name) {
    DiskScanResult& r = *result_;
    // The parent's text is copied inside the arena, which may move as it grows.
    const TreeNode& p = r.nodes[parent];
    const std::uint64_t offset = p.path_offset;
    const std::uint32_t length = p.path_length;
    TreeNode node;
    node.parent = parent;
    node.path_offset = r.paths.size();
    r.paths.reserve(r.paths.size() + length + 1 + name.size());
    r.paths.append(r.paths, offset, length);
    if (separator) r.paths.push_back('/');
    node.name_start = static_cast<std::uint32_t>(r.paths.size() - node.path_offset);
    r.paths.append(name);
    node.path_length = static_cast<std::uint32_t>(r.paths.size() - node.path_offset);
    r.nodes.push_back(node);
    return r.nodes.size() - 1;
  }

  void skip(std::uint64_t id, std::string_view path, SkipReason reason) {
    DiskScanResult& r = *result_;
    r.nodes[id].partial = true;
    r.nodes[id].reason = reason;
    ++skipped_;
    if (r.issues.size() < kMaxIssues) r.issues.push_back(DiskScanIssue{std::string(path), reason});
  }

  void add_bytes(std::uint64_t bytes) {
    if (bytes > kMaxBytes - total_bytes_) {
      total_bytes_ = kMaxBytes;
      result_->limit_reason = LimitReason::Overflow;
      return;
    }
    total_bytes_ += bytes;
  }

  void emit_progress(std::uint64_t folder, std::uint64_t now) {
    if (!progress_) return;
    DiskScanProgress p;
    p.job_id = result_->job_id;
    p.files = files_;
    p.directories = directories_;
    p.entries = entries_;
    p.bytes = total_bytes_;
    p.skipped = skipped_;
    p.current_path = std::string(result_->path_of(folder));
    p.elapsed_ms = now - start_ms_;
    progress_(p);
  }

  os::Env& env_;
  const std::atomic<bool>& cancel_;
  const DiskScanLimits& limits_;
  const DiskProgressSink& progress_;
  const DiskScanHooks& hooks_;
  std::string root_;
  std::shared_ptr<DiskScanResult> result_;
  std::vector<Frame> stack_;
  std::vector<Listing> listings_;
  os::EntryReader reader_{64 * 1024};
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t, IdentityHash> identities_;
  std::uint64_t start_ms_ = 0;
  std::uint64_t last_progress_ms_ = 0;
  std::uint64_t entries_ = 0;
  std::uint64_t files_ = 0;
  std::uint64_t directories_ = 0;
  std::uint64_t hard_links_ = 0;
  std::uint64_t skipped_ = 0;
  std::uint64_t total_bytes_ = 0;
  std::uint64_t path_total_ = 0;
};

}  // namespace

base::Result<std::string> validate_disk_root(os::Env& env, std::string_view root) {
  if (root.empty() || root.front() != '/' || root.find('\0') != std::string_view::npos || root.size() > kMaxRootBytes)
    return root_error();
  os::MountTable table;
  if (auto read = os::read_mount_table(env)) table = std::move(*read);
  const os::Mount* mount = os::mount_of(table, root);
  if (!mount || os::drive_class(env, *mount) == os::DriveClass::Neither) return root_error();
  if (!core::scan_safety::ensure_local_real_path(env, table, root)) return root_error();
  auto canonical = os::canonical_path(root);
  if (!canonical) return root_error();
  // ".." may have led the text onto another mount than the one it names.
  const os::Mount* holder = os::mount_of(table, *canonical);
  if (!holder || os::drive_class(env, *holder) == os::DriveClass::Neither) return root_error();
  auto info = env.file_info(std::filesystem::path(*canonical), os::Follow::No);
  if (!info || info->kind != os::FileKind::Directory) return root_error();
  return std::move(*canonical);
}

void aggregate_nodes(DiskScanResult& result) {
  auto& nodes = result.nodes;
  for (std::size_t id = nodes.size(); id-- > 1;) {
    const TreeNode& child = nodes[id];
    TreeNode& parent = nodes[child.parent];
    if (child.bytes > kMaxBytes - parent.bytes) {
      parent.bytes = kMaxBytes;
      result.limit_reason = LimitReason::Overflow;
    } else {
      parent.bytes += child.bytes;
    }
    parent.files += child.files;
    parent.directories += child.directories + (child.kind == NodeKind::Directory ? 1 : 0);
    if (child.partial) parent.partial = true;
  }
}

base::Result<std::shared_ptr<DiskScanResult>> disk_space_engine(os::Env& env, std::string_view root,
                                                                std::string_view job_id,
                                                                const std::atomic<bool>& cancel,
                                                                const DiskScanLimits& limits,
                                                                const DiskProgressSink& progress,
                                                                const DiskScanHooks& hooks) {
  auto canonical = validate_disk_root(env, root);
  if (!canonical) return std::unexpected(canonical.error());
  Walk walk(env, std::move(*canonical), job_id, cancel, limits, progress, hooks);
  return walk.run();
}

}  // namespace native_runtime::disk_space
