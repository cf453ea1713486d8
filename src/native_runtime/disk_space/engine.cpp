#include "native_runtime/disk_space/engine.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/cores.h"
#include "base/utf8.h"
#include "native_runtime/core/scan_safety/scan_safety.h"
#include "native_runtime/disk_space/tree.h"
#include "os/dir_handle.h"
#include "os/env.h"
#include "os/file_attributes.h"
#include "os/memory.h"
#include "os/mounts.h"

// The walk has two halves. Gatherers make the system calls: they list
// folders, stat entries and open sub-folders, and write what they met as
// records, depth first. The replay reads those records in depth-first
// listing order and does everything the result depends on: the limits, the
// nodes, the counters, the skips and the hard links. With helper threads,
// gatherers run ahead on sub-trees of their own (units), and the replay
// splices the units in listing order, so every result equals the one-thread
// walk's. Without helpers the replay asks its one gatherer for each record
// just before it needs it.

namespace native_runtime::disk_space {
namespace {

constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kChunkRecords = 1024;
constexpr std::uint32_t kNoUnit = ~std::uint32_t{0};
constexpr std::uint64_t kReservedNodes = std::uint64_t{1} << 21;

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

enum class RecordType : std::uint8_t {
  Entry,      // one entry of the folder being listed
  ReadError,  // a failed read of that folder's listing
  End,        // that folder's listing is done
};

enum class EntryKind : std::uint8_t {
  StatFailed,  // `error` holds the errno
  Link,        // a symbolic link or a folder on another device
  Directory,   // `error` holds the errno of its opening, 0 when it is listed
  File,
};

// How a listed folder's entries follow its record.
enum class Listed : std::uint8_t { No, Inline, InUnit };

struct Record {
  RecordType type = RecordType::Entry;
  EntryKind kind = EntryKind::StatFailed;
  Listed listed = Listed::No;
  bool linked = false;  // more than one hard link
  int error = 0;
  std::uint32_t unit = kNoUnit;
  std::uint32_t name_offset = 0;  // in the chunk's names
  std::uint32_t name_length = 0;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

struct Chunk {
  Chunk() {
    records.reserve(kChunkRecords);
    names.reserve(kChunkRecords * 16);
  }
  std::vector<Record> records;
  std::string names;
  void clear() {
    records.clear();
    names.clear();
  }
  std::string_view name(const Record& r) const { return std::string_view(names).substr(r.name_offset, r.name_length); }
};

struct Unit;

// What the gatherers share: the units, the queue of units no one walks yet,
// and the flags that stop them.
struct Scheduler {
  std::mutex mutex;
  std::condition_variable changed;  // for the replay: a unit has news
  std::condition_variable work;     // for the helpers: a unit is queued, or stop
  std::vector<std::unique_ptr<Chunk>> spare;  // replayed chunks, for reuse
  std::unique_ptr<Chunk> take_chunk() {
    if (spare.empty()) return std::make_unique<Chunk>();
    auto chunk = std::move(spare.back());
    spare.pop_back();
    chunk->clear();
    return chunk;
  }
  void give_back(std::unique_ptr<Chunk> chunk) {
    if (chunk && spare.size() < 64) spare.push_back(std::move(chunk));
  }
  std::vector<std::unique_ptr<Unit>> units;
  std::deque<std::uint32_t> queue;
  std::atomic<std::size_t> queued{0};
  std::size_t helpers = 0;
  std::atomic<bool> stop{false};
  // Records gathered ahead and not yet replayed, and how many may be.
  std::atomic<std::uint64_t> held{0};
  std::uint64_t held_cap = 0;
};

struct GatherSettings {
  os::Env* env = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  const DiskScanLimits* limits = nullptr;
  bool reverse = false;
  std::uint64_t start_ms = 0;
};

// Walks one sub-tree depth first and writes its records.
class Gatherer {
 public:
  Gatherer(os::DirHandle folder, std::uint32_t depth, std::uint64_t device)
      : base_depth_(depth), first_(Frame{std::move(folder), depth, device, 0}) {}

  bool done() const { return started_ && stack_.empty(); }

  // Appends the next record; false when the sub-tree is done.
  bool step(Chunk& out, const GatherSettings& settings, Scheduler* scheduler) {
    if (!started_) {
      started_ = true;
      push(std::move(first_), settings);
    }
    if (stack_.empty()) return false;
    Frame& frame = stack_.back();
    Listing& listing = listings_[frame.depth - base_depth_];
    Record record;
    if (frame.next >= listing.size()) {
      if (listing.read_error) {
        record.type = RecordType::ReadError;
        record.error = *listing.read_error;
        listing.read_error.reset();
      } else {
        record.type = RecordType::End;
        stack_.pop_back();
      }
      out.records.push_back(record);
      return true;
    }
    const std::string_view raw = listing.name(frame.next++);
    record.name_offset = static_cast<std::uint32_t>(out.names.size());
    if (base::is_valid_utf8(raw)) {
      out.names.append(raw);
    } else {
      out.names.append(base::utf8_lossy(raw));
    }
    record.name_length = static_cast<std::uint32_t>(out.names.size() - record.name_offset);
    auto info = frame.folder.stat_entry(raw);
    if (!info) {
      record.kind = EntryKind::StatFailed;
      record.error = info.error().code;
      out.records.push_back(record);
      return true;
    }
    const auto attributes = os::attributes_of(*info, raw, frame.device);
    if (attributes.bits & os::kUnmeasuredMask) {
      // No other bit of the mask is ever set here: an unmeasured entry is a link.
      record.kind = EntryKind::Link;
      out.records.push_back(record);
      return true;
    }
    if (info->kind != os::FileKind::Directory) {
      record.kind = EntryKind::File;
      record.size = info->size;
      record.linked = info->link_count > 1;
      record.device = info->device;
      record.inode = info->inode;
      out.records.push_back(record);
      return true;
    }
    record.kind = EntryKind::Directory;
    const std::uint32_t depth = frame.depth + 1;
    if (depth < settings.limits->max_depth) {
      auto child = frame.folder.open_child(raw);
      if (!child) {
        record.error = child.error().code;
      } else if (scheduler && scheduler->queued.load(std::memory_order_relaxed) < scheduler->helpers) {
        record.listed = Listed::InUnit;
        record.unit = delegate(*scheduler, std::move(*child), depth, info->device);
      } else {
        record.listed = Listed::Inline;
        out.records.push_back(record);
        push(Frame{std::move(*child), depth, info->device, 0}, settings);
        return true;
      }
    }
    out.records.push_back(record);
    return true;
  }

 private:
  struct Frame {
    os::DirHandle folder;
    std::uint32_t depth;
    std::uint64_t device;
    std::size_t next;
  };

  void push(Frame frame, const GatherSettings& settings) {
    const std::size_t level = frame.depth - base_depth_;
    if (listings_.size() <= level) listings_.resize(level + 1);
    read_listing(frame.folder, reader_, listings_[level], settings.reverse);
    stack_.push_back(std::move(frame));
  }

  std::uint32_t delegate(Scheduler& scheduler, os::DirHandle folder, std::uint32_t depth, std::uint64_t device);

  std::uint32_t base_depth_;
  Frame first_;
  bool started_ = false;
  std::vector<Frame> stack_;
  std::vector<Listing> listings_;
  os::EntryReader reader_{64 * 1024};
};

enum class UnitState : std::uint8_t { Queued, Helper, Paused, Replay, Done };

struct Unit {
  Unit(std::uint32_t i, Gatherer g) : id(i), gatherer(std::move(g)) {}
  std::uint32_t id;
  // Under the scheduler's lock.
  std::optional<Gatherer> gatherer;
  UnitState state = UnitState::Queued;
  std::deque<std::unique_ptr<Chunk>> chunks;  // published, not yet replayed
  // The replay's own: the chunk it reads, where, and whether it gathers the
  // unit itself (then the chunk holds one record at a time).
  std::unique_ptr<Chunk> current;
  std::size_t at = 0;
  bool own = false;
};

std::uint32_t Gatherer::delegate(Scheduler& scheduler, os::DirHandle folder, std::uint32_t depth,
                                 std::uint64_t device) {
  std::lock_guard lock(scheduler.mutex);
  const auto id = static_cast<std::uint32_t>(scheduler.units.size());
  scheduler.units.push_back(std::make_unique<Unit>(id, Gatherer(std::move(folder), depth, device)));
  scheduler.queue.push_back(id);
  scheduler.queued.store(scheduler.queue.size(), std::memory_order_relaxed);
  scheduler.work.notify_one();
  return id;
}

// One helper thread: takes queued units and walks them ahead of the replay,
// until the replay has what it needs or the walk must stop. A unit it leaves
// unfinished (the walk stops, or too much is gathered ahead) is paused, and
// the replay walks the rest of it itself if it gets there.
void run_helper(Scheduler& scheduler, const GatherSettings& settings) {
  std::unique_lock lock(scheduler.mutex);
  while (true) {
    scheduler.work.wait(lock, [&] { return scheduler.stop.load() || !scheduler.queue.empty(); });
    if (scheduler.stop.load()) return;
    const std::uint32_t id = scheduler.queue.front();
    scheduler.queue.pop_front();
    scheduler.queued.store(scheduler.queue.size(), std::memory_order_relaxed);
    Unit& unit = *scheduler.units[id];
    unit.state = UnitState::Helper;
    Gatherer& gatherer = *unit.gatherer;
    std::uint64_t unit_records = 0;
    bool finished = false;
    auto chunk = scheduler.take_chunk();
    lock.unlock();
    const auto publish = [&](bool last) {
      std::lock_guard held(scheduler.mutex);
      if (!chunk->records.empty()) {
        scheduler.held.fetch_add(chunk->records.size());
        unit.chunks.push_back(std::move(chunk));
        chunk = last ? nullptr : scheduler.take_chunk();
      }
      if (last) {
        unit.state = finished ? UnitState::Done : UnitState::Paused;
        if (finished) unit.gatherer.reset();
      }
      scheduler.changed.notify_all();
    };
    for (std::uint64_t steps = 0;; ++steps) {
      if ((steps & 63) == 0) {
        const bool time_out = settings.env->monotonic_millis() - settings.start_ms >=
                              static_cast<std::uint64_t>(settings.limits->time_limit.count());
        // A unit alone that reaches the entry limit holds the replay's cut.
        if (scheduler.stop.load() || settings.cancel->load() || time_out ||
            scheduler.held.load(std::memory_order_relaxed) >= scheduler.held_cap ||
            unit_records > settings.limits->max_entries)
          break;
      }
      if (!gatherer.step(*chunk, settings, &scheduler)) break;
      ++unit_records;
      if (gatherer.done()) {
        finished = true;
        break;
      }
      if (chunk->records.size() >= kChunkRecords) publish(false);
    }
    if (gatherer.done()) finished = true;
    publish(true);
    lock.lock();
    scheduler.give_back(std::move(chunk));
  }
}

struct Frame {
  std::uint64_t node;
  std::uint32_t depth;
  Unit* unit;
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
    settings_.env = &env_;
    settings_.cancel = &cancel_;
    settings_.limits = &limits_;
    settings_.reverse = hooks_.reverse_listings;
  }

  std::shared_ptr<DiskScanResult> run() {
    start_ms_ = env_.monotonic_millis();
    settings_.start_ms = start_ms_;
    last_progress_ms_ = start_ms_ - 1000;
    DiskScanResult& r = *result_;
    // Address space only: pages are touched as the lists fill (huge ones
    // where the kernel gives them), and no doubling copies them again.
    const std::uint64_t expected = std::min<std::uint64_t>(limits_.max_entries, kReservedNodes);
    r.nodes.reserve(expected);
    r.paths.reserve(std::min<std::uint64_t>(limits_.path_text_budget, expected * 96));
    os::prefer_huge_pages(r.nodes.data(), r.nodes.capacity() * sizeof(TreeNode));
    os::prefer_huge_pages(r.paths.data(), r.paths.capacity());
    const std::string_view root = root_;
    // A root without a final name (the file system's root) is named by its whole path.
    std::size_t name_start = root.find_last_of('/') + 1;
    if (name_start >= root.size()) name_start = 0;
    add_root(root, name_start);
    r.nodes[0].kind = NodeKind::Directory;
    directories_ = 1;
    path_total_ = root.size();

    auto folder = os::DirHandle::open_path(root_);
    auto self = folder ? folder->stat_self() : os::OsResult<os::FileInfo>(std::unexpected(folder.error()));
    if (!folder || !self) {
      skip(0, root, reason_of(folder ? self.error().code : folder.error().code));
    } else {
      scheduler_.helpers = limits_.walkers == 0 ? base::usable_cores()
                                                : limits_.walkers - 1;
      scheduler_.held_cap = std::max<std::uint64_t>(limits_.max_entries, kChunkRecords);
      scheduler_.units.push_back(std::make_unique<Unit>(0, Gatherer(std::move(*folder), 0, self->device)));
      scheduler_.queue.push_back(0);
      scheduler_.queued = 1;
      stack_.push_back(Frame{0, 0, scheduler_.units[0].get()});
      std::vector<std::jthread> helpers;
      for (std::size_t i = 0; i < scheduler_.helpers; ++i)
        helpers.emplace_back([this] { run_helper(scheduler_, settings_); });
      // Declared after the helpers, so that they are told to stop before they are joined.
      struct Stop {
        Scheduler& scheduler;
        ~Stop() {
          std::lock_guard lock(scheduler.mutex);
          scheduler.stop = true;
          scheduler.work.notify_all();
        }
      } stop{scheduler_};
      walk();
    }
    for (const auto& frame : stack_) r.nodes[frame.node].partial = true;
    stack_.clear();
    scheduler_.units.clear();

    aggregate_nodes(r);
    order_children(r, static_cast<unsigned>(scheduler_.helpers + 1));
    const TreeNode& top = r.nodes[0];
    r.files = top.files;
    r.directories = top.directories + 1;
    r.entries = entries_;
    r.hard_links = hard_links_;
    r.links = links_;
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
      const Frame frame = stack_.back();
      if (now - last_progress_ms_ >= static_cast<std::uint64_t>(kProgressInterval.count())) {
        emit_progress(frame.node, now);
        last_progress_ms_ = now;
      }
      const auto [record, chunk] = next_record(*frame.unit);
      if (!record) {
        // Only a unit whose gatherer cannot go on ends without its own end.
        stack_.pop_back();
        continue;
      }
      if (record->type == RecordType::End) {
        stack_.pop_back();
        if (stack_.empty() || stack_.back().unit != frame.unit) release(*frame.unit);
        continue;
      }
      if (record->type == RecordType::ReadError) {
        ++entries_;
        skip(frame.node, r.path_of(frame.node), reason_of(record->error));
        continue;
      }
      if (hooks_.before_entry) hooks_.before_entry(entries_);
      ++entries_;
      if (!visit(frame, *record, chunk->name(*record))) return;
    }
  }

  struct Next {
    const Record* record;
    const Chunk* chunk;
  };

  // The next record of `unit`, gathered here when no helper has it.
  Next next_record(Unit& unit) {
    if (unit.current && unit.at < unit.current->records.size())
      return {&unit.current->records[unit.at++], unit.current.get()};
    if (unit.own) {
      unit.current->clear();
      unit.at = 0;
      Scheduler* scheduler = scheduler_.helpers ? &scheduler_ : nullptr;
      if (!unit.gatherer->step(*unit.current, settings_, scheduler)) return {nullptr, nullptr};
      return {&unit.current->records[unit.at++], unit.current.get()};
    }
    std::unique_lock lock(scheduler_.mutex);
    if (unit.current) {
      scheduler_.held.fetch_sub(unit.current->records.size());
      scheduler_.give_back(std::move(unit.current));
    }
    while (true) {
      if (!unit.chunks.empty()) {
        unit.current = std::move(unit.chunks.front());
        unit.chunks.pop_front();
        unit.at = 0;
        return {&unit.current->records[unit.at++], unit.current.get()};
      }
      if (unit.state == UnitState::Queued && scheduler_.helpers > 0) {
        // The replay's own time is better spent replaying: the unit goes first.
        if (scheduler_.queue.front() != unit.id) {
          std::erase(scheduler_.queue, unit.id);
          scheduler_.queue.push_front(unit.id);
        }
        scheduler_.work.notify_one();
        scheduler_.changed.wait(lock);
        continue;
      }
      if (unit.state == UnitState::Queued || unit.state == UnitState::Paused) {
        if (unit.state == UnitState::Queued) {
          std::erase(scheduler_.queue, unit.id);
          scheduler_.queued.store(scheduler_.queue.size(), std::memory_order_relaxed);
        }
        unit.state = UnitState::Replay;
        unit.own = true;
        unit.current = scheduler_.take_chunk();
        lock.unlock();
        return next_record(unit);
      }
      if (unit.state == UnitState::Done) return {nullptr, nullptr};
      scheduler_.changed.wait(lock);
    }
  }

  // A unit replayed to its end keeps nothing.
  void release(Unit& unit) {
    std::lock_guard lock(scheduler_.mutex);
    if (unit.current && !unit.own) scheduler_.held.fetch_sub(unit.current->records.size());
    scheduler_.give_back(std::move(unit.current));
    unit.gatherer.reset();
    unit.state = UnitState::Done;
  }

  // One entry of the folder on top; false when the walk must stop.
  bool visit(const Frame& frame, const Record& record, std::string_view name) {
    DiskScanResult& r = *result_;
    const std::uint64_t parent = frame.node;
    const TreeNode& p = r.nodes[parent];
    const bool separator = p.path_length == 0 || r.paths[p.path_offset + p.path_length - 1] != '/';
    const std::uint64_t length = p.path_length + (separator ? 1 : 0) + name.size();
    path_total_ += length;
    if (path_total_ > limits_.path_text_budget) {
      r.limit_reason = LimitReason::Memory;
      return false;
    }
    const std::uint64_t id = add_child(parent, separator, name);
    switch (record.kind) {
      case EntryKind::StatFailed:
        skip(id, r.path_of(id), reason_of(record.error));
        return true;
      case EntryKind::Link:
        // Listed as what it is and not entered: its target lies elsewhere,
        // so nothing of this tree goes unmeasured.
        r.nodes[id].reason = SkipReason::Link;
        ++links_;
        return true;
      case EntryKind::Directory: {
        r.nodes[id].kind = NodeKind::Directory;
        ++directories_;
        const std::uint32_t depth = frame.depth + 1;
        if (depth >= limits_.max_depth) {
          skip(id, r.path_of(id), SkipReason::Depth);
          if (r.limit_reason == LimitReason::None) r.limit_reason = LimitReason::Depth;
        } else if (record.listed == Listed::Inline) {
          stack_.push_back(Frame{id, depth, frame.unit});
        } else if (record.listed == Listed::InUnit) {
          Unit* unit;
          {
            std::lock_guard lock(scheduler_.mutex);
            unit = scheduler_.units[record.unit].get();
          }
          stack_.push_back(Frame{id, depth, unit});
        } else {
          skip(id, r.path_of(id), reason_of(record.error));
        }
        return true;
      }
      case EntryKind::File: break;
    }
    // Anything else is a file of its stat size; its identity is (device, inode).
    TreeNode& node = r.nodes[id];
    node.kind = NodeKind::File;
    node.bytes = record.size;
    node.logical_bytes = record.size;
    node.files = 1;
    ++files_;
    if (!record.linked) {
      add_bytes(record.size);
      return true;
    }
    const auto [found, inserted] = identities_.try_emplace({record.device, record.inode}, id);
    if (inserted) {
      add_bytes(record.size);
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

  void add_root(std::string_view path, std::size_t name_start) {
    DiskScanResult& r = *result_;
    TreeNode node;
    node.path_offset = 0;
    r.paths.assign(path);
    node.path_length = static_cast<std::uint32_t>(path.size());
    node.name_start = static_cast<std::uint32_t>(name_start);
    r.nodes.push_back(node);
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
  GatherSettings settings_;
  Scheduler scheduler_;
  std::shared_ptr<DiskScanResult> result_;
  std::vector<Frame> stack_;
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t, IdentityHash> identities_;
  std::uint64_t start_ms_ = 0;
  std::uint64_t last_progress_ms_ = 0;
  std::uint64_t entries_ = 0;
  std::uint64_t files_ = 0;
  std::uint64_t directories_ = 0;
  std::uint64_t hard_links_ = 0;
  std::uint64_t links_ = 0;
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
