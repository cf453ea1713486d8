/*
 * Replays a volume's change journal from the client's USN and sends the changed paths in batches,
 * or asks for a rescan when the journal cannot give a dependable answer. accelerator_read_journal
 * checks the volume and the position, then JournalCatchUp reads the same range twice: first to
 * collect folder names in DirectoryHistory, then to turn entries into paths and metadata. Parent
 * references become paths through the live file records, with the history filling in for folders
 * that no longer resolve. Callbacks can only say go on or stop, so the reason for a stop is kept
 * in members that run() examines after each pass.
 */
#include "native_runtime/file_search/accelerator/volume_journal.h"

#include <cerrno>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

#include "native_runtime/file_search/accelerator/volume_check.h"
#include "native_runtime/file_search/accelerator/volume_records.h"
#include "native_runtime/file_search/accelerator/volume_scan.h"
#include "ntfs/ntfs.h"

namespace native_runtime::file_search::accelerator {

namespace {

constexpr std::string_view kCancelled = "file-search:cancelled";
constexpr std::uint32_t kDirectoryAttribute = 0x10;
constexpr std::uint32_t kSecurityChange = 0x800;
constexpr std::uint32_t kHardLinkChange = 0x10000;
constexpr std::uint32_t kRenameOldName = 0x1000;
constexpr std::uint32_t kRenameNewName = 0x2000;
constexpr std::size_t kMaxJournalPathUnits = 32700;

auto journal_error() { return base::fail(std::string(kJournalError)); }

// The mask drops the low four bits and the top sixteen, which hold the sequence number, so records
// 0 to 15 match whatever their sequence: 0x0005000000000005 gives 0, while record 16 does not.
bool is_system_record(std::uint64_t reference) { return (reference & 0xFFFFFFFFFFF0ull) == 0; }

std::string joined(std::string folder, std::string_view name) {
  // A folder that already ends in a slash, such as the mount point "/", gets no second one.
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  folder += name;
  return folder;
}

struct JournalEntry {
  std::uint64_t file = 0;
  std::uint64_t parent = 0;
  std::u16string_view name;
  std::uint32_t reason = 0;
  std::uint32_t attributes = 0;
};

using JournalPass = std::function<bool(const JournalEntry&)>;

struct JournalContext {
  const JournalPass* pass;
  ServerConnection* connection;
  bool faulted = false;
};

int journal_entry_callback(void* raw, const ntfs_journal_entry* entry) {
  auto& context = *static_cast<JournalContext*>(raw);
  if (!entry || !entry->name || entry->name_length < 1 || entry->name_length > 255) return 0;
  // The reader calls this through a plain function pointer, so no exception may leave it.
  try {
    // The name is a view into the reader's entry and is good only during this call; a pass that
    // keeps it must copy it.
    const JournalEntry e{entry->file_reference, entry->parent_reference,
                         std::u16string_view(reinterpret_cast<const char16_t*>(entry->name), entry->name_length),
                         entry->reason, entry->attributes};
    return (*context.pass)(e) ? 1 : 0;
  } catch (...) {
    // A fault is a failed read, not the client's stop.
    context.faulted = true;
    return 0;
  }
}

int journal_cancel_callback(void* raw) {
  return static_cast<JournalContext*>(raw)->connection->cancelled() ? 1 : 0;
}

// The USN reached, "file-search:cancelled" or "file-search:journal".
base::Result<std::int64_t> read_journal_binding(const std::string& source, std::uint64_t id, std::int64_t first,
                                                std::int64_t end, ServerConnection& connection,
                                                const JournalPass& pass) {
  if (first < 0 || end < first) return base::fail(std::string(kJournalError));
  JournalContext context{&pass, &connection};
  std::int64_t reached = 0;
  const int result = ntfs_read_journal(source.c_str(), id, first, end, &context, journal_entry_callback,
                                       journal_cancel_callback, &reached);
  if (result == 0) return reached;
  // A pass that returns false also arrives here as cancelled, so callers must look at their own
  // stop reason before this error.
  if (result == 1 && !context.faulted) return base::fail(std::string(kCancelled));
  return base::fail(std::string(kJournalError));
}

// Whether the path is a root or lies above one.
bool is_root_or_above(const ServerScope& scope, std::string_view path) {
  // The character after the shared prefix must be a slash: "/mnt/a" lies above "/mnt/a/b" but not
  // above "/mnt/ab".
  return std::any_of(scope.roots.begin(), scope.roots.end(), [&](const std::string& root) {
    if (!root.starts_with(path)) return false;
    return root.size() == path.size() || path.back() == '/' || root[path.size()] == '/';
  });
}

class JournalCatchUp {
 public:
  JournalCatchUp(ServerConnection& connection, const ServerScope& scope, const AcceleratedVolume& volume)
      : connection_(connection), scope_(scope), volume_(volume) {}

  base::Status run(std::uint64_t id, std::int64_t usn, std::int64_t end) {
    // A full pass for folders has to come first, because an entry may lie in a folder whose rename
    // or deletion is recorded later in the range.
    auto first = read_journal_binding(volume_.source, id, usn, end, connection_,
                                      [this](const JournalEntry& e) { return record_directory_history(e); });
    // Tested before the read's own result, since stopping the pass makes that result look like a
    // cancellation.
    if (history_limit_) return rescan(RescanReason::DirectoryHistoryLimit);
    if (!first) return first.error() == kJournalError ? rescan(RescanReason::JournalRead) : first_error(first);
    auto second = read_journal_binding(volume_.source, id, usn, end, connection_,
                                       [this](const JournalEntry& e) { return emit_journal_entry(e); });
    if (stored_) return base::fail(*stored_);
    if (reason_) return rescan(*reason_);
    if (!second) return second.error() == kJournalError ? rescan(RescanReason::JournalRead) : first_error(second);
    // The last, partly filled batch must go out before Done closes the answer.
    if (!batch_.empty())
      if (auto sent = connection_.send(batch_.take()); !sent) return sent;
    return connection_.send(response::Done{volume_.serial, id, *second});
  }

 private:
  static base::Status first_error(const base::Result<std::int64_t>& result) { return base::fail(result.error()); }

  base::Status rescan(RescanReason reason) { return connection_.send(response::Rescan{reason}); }

  bool record_directory_history(const JournalEntry& entry) {
    if (is_system_record(entry.file) || (entry.attributes & kDirectoryAttribute) == 0) return true;
    // A later entry for the same folder replaces the earlier one, so the history ends with the
    // last name and parent in the range.
    if (history_.record(entry.file, entry.name, entry.parent, entry.attributes)) return true;
    history_limit_ = true;
    return false;
  }

  bool stop(RescanReason reason) {
    reason_ = reason;
    return false;
  }

  const std::string* folder_path(std::uint64_t parent) {
    // Resolving reads file records up to the root, so each parent's path is kept. The returned
    // pointer survives later insertions because unordered_map does not move its elements.
    if (auto hit = parents_.find(parent); hit != parents_.end()) return &hit->second;
    auto resolved = resolve_journal_paths(history_, volume_.source, volume_.mount_point, parent);
    if (!resolved) return nullptr;
    return &parents_.emplace(parent, std::move(*resolved)).first->second;
  }

  bool emit_journal_entry(const JournalEntry& entry) {
    if (is_system_record(entry.file)) return true;
    if (!is_entry_name(entry.name)) return stop(RescanReason::MetadataChanged);
    const std::string* folder = folder_path(entry.parent);
    if (!folder) return stop(RescanReason::ParentUnavailable);
    const std::string path = joined(*folder, name_component(entry.name));
    const bool root_or_above = is_root_or_above(scope_, path);
    // Changes outside the scope are skipped, except to a root or a folder above one, which can
    // affect the whole scope.
    if (!scope_contains(scope_, path) && !root_or_above) return true;
    if ((entry.reason & (kSecurityChange | kHardLinkChange)) != 0 || root_or_above)
      return stop(RescanReason::MetadataChanged);
    // Asked of the containing folder, before any metadata of the entry is collected.
    if (!connection_.access.can_read(*folder)) return stop(RescanReason::AccessChanged);
    const std::size_t units = path_units(path);
    if (units > kMaxJournalPathUnits) return stop(RescanReason::PathInvalid);
    // Reason 0x1000 alone means the entry carries the name the file left; with 0x3000 the new name
    // is there as well and this is false.
    const bool renamed_away = (entry.reason & kRenameOldName) != 0 && (entry.reason & kRenameNewName) == 0;
    Metadata item;
    item.path = encode_path_text(path);
    struct stat info{};
    // Reports what is on disk now, not at the time of the entry, and does not follow a link. A
    // missing path means deleted; other failures leave that open and force a rescan, unless the
    // name was left by a rename.
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno != ENOENT && errno != ENOTDIR && !renamed_away) return stop(RescanReason::MetadataUnavailable);
      item.deleted = true;
      item.directory = (entry.attributes & kDirectoryAttribute) != 0;
    } else {
      // Another file may since have taken the old name, yet the entry still reports it as deleted.
      item.deleted = renamed_away;
      item.directory = S_ISDIR(info.st_mode);
      // Folders and links (name surrogates) carry no size.
      if (S_ISREG(info.st_mode)) item.size = static_cast<std::uint64_t>(info.st_size);
      // A time before 1970 would wrap to a huge unsigned value, so it is left unset.
      if (info.st_mtim.tv_sec >= 0) item.modified = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
    }
    // add returns true when the batch is due to be sent; until then the item just waits in it.
    if (!batch_.add(std::move(item), units)) return true;
    auto sent = connection_.send(batch_.take());
    if (sent) return true;
    // The callback can return only a bool, so the send error is kept for run() to return.
    stored_ = std::move(sent.error());
    return false;
  }

  ServerConnection& connection_;
  const ServerScope& scope_;
  const AcceleratedVolume& volume_;
  DirectoryHistory history_;
  bool history_limit_ = false;
  std::unordered_map<std::uint64_t, std::string> parents_;
  std::optional<RescanReason> reason_;
  std::optional<std::string> stored_;
  FilesBatch batch_;
};

}  // namespace

bool DirectoryHistory::record(std::uint64_t reference, std::u16string_view name, std::uint64_t parent,
                              std::uint32_t attributes) {
  if (!is_entry_name(name)) return false;
  // A ten-unit name costs 64 + 20 = 84. Replacing it with a twenty-unit name takes off 84 and adds
  // 104, so renames do not pile up cost.
  const std::size_t cost = 64 + 2 * name.size();
  auto found = folders_.find(reference);
  std::size_t total = 0;
  if (found != folders_.end()) {
    const std::size_t old = 64 + 2 * found->second.name.size();
    total = (cost_ > old ? cost_ - old : 0) + cost;
  } else {
    if (folders_.size() >= kMaxHistoryFolders) return false;
    total = cost_ + cost;
  }
  // Refusal comes before any change, so the stored folders and cost_ stay in step.
  if (total > kMaxHistoryCost) return false;
  cost_ = total;
  folders_[reference] = HistoryFolder{std::u16string(name), parent, (attributes & kReparseAttribute) != 0};
  return true;
}

const HistoryFolder* DirectoryHistory::find(std::uint64_t reference) const {
  auto found = folders_.find(reference);
  return found == folders_.end() ? nullptr : &found->second;
}

base::Result<std::string> path_from_file_id(const std::string& source, const std::string& mount_point,
                                            std::uint64_t reference) {
  struct Seen {
    bool directory = false;
    std::uint32_t tag = 0;
    std::uint32_t attributes = 0;
    std::optional<std::pair<std::u16string, std::uint64_t>> name;
  };
  // Names are gathered from the record up to the root and joined in reverse below the mount point.
  std::vector<std::u16string> names;
  std::uint64_t current = reference;
  while (record_of(current) != kRootRecord) {
    // The depth limit also ends a loop of parents that never reaches the root.
    if (names.size() >= kMaxFolderDepth || record_of(current) == 0) return journal_error();
    Seen seen;
    const int result = ntfs_read_file_record(source.c_str(), current, &seen, [](void* c, const ntfs_file_record* r) {
      auto* out = static_cast<Seen*>(c);
      out->directory = r->directory != 0;
      out->tag = r->reparse_tag;
      out->attributes = r->attributes;
      // Only the first name is taken, so a record with several hard links resolves to one of its
      // paths.
      if (r->name_count > 0)
        out->name.emplace(std::u16string(reinterpret_cast<const char16_t*>(r->names[0].name), r->names[0].name_length),
                          r->names[0].parent);
    });
    if (result != 0 || !seen.name || !is_entry_name(seen.name->first)) return journal_error();
    // Reparse points are refused except directories whose tag matches once bits 12 to 15 are
    // masked out: 0x9000301A becomes 0x9000001A and passes. The attribute with a zero tag is
    // refused.
    if ((seen.tag != 0 || (seen.attributes & kReparseAttribute) != 0) &&
        !(seen.directory && (seen.tag & ~0xF000u) == 0x9000001Au))
      return journal_error();
    names.push_back(std::move(seen.name->first));
    current = seen.name->second;
  }
  std::string path = mount_point;
  for (auto name = names.rbegin(); name != names.rend(); ++name) path = joined(std::move(path), name_component(*name));
  struct stat info{};
  // The names came from the device's records, so the result must also exist in the mounted tree.
  if (::lstat(path.c_str(), &info) != 0) return journal_error();
  return path;
}

base::Result<std::string> resolve_journal_paths(const DirectoryHistory& history, const std::string& source,
                                                const std::string& mount_point, std::uint64_t reference) {
  std::unordered_set<std::uint64_t> visited;
  std::vector<const std::u16string*> names;
  for (;;) {
    // History entries come from different moments and can name each other as parents; the visited
    // set ends such a circle.
    if (visited.contains(reference) || names.size() >= kMaxResolvedNames) return journal_error();
    visited.insert(reference);
    // Live records win over history. If folder b is gone but its parent resolves to "/mnt/a", the
    // first round keeps "b", the second finds the parent, and the result is "/mnt/a/b".
    if (auto live = path_from_file_id(source, mount_point, reference)) {
      std::string path = std::move(*live);
      for (auto name = names.rbegin(); name != names.rend(); ++name) path = joined(std::move(path), name_component(**name));
      if (path_units(path) > kMaxJournalPathUnits) return journal_error();
      return path;
    }
    const HistoryFolder* folder = history.empty() ? nullptr : history.find(reference);
    if (!folder || folder->reparse) return journal_error();
    names.push_back(&folder->name);
    reference = folder->parent;
  }
}

base::Status accelerator_read_journal(ServerConnection& connection, const ServerScope& scope,
                                      std::uint64_t journal_id, std::int64_t usn) {
  auto volume = check_accelerated_volume(connection.pipe.env(), scope.volume);
  if (!volume) return base::fail(std::move(volume.error()));
  // Changes through a read-write mount never reach the journal.
  if (!volume->read_only) return connection.send(response::Rescan{RescanReason::JournalUnavailable});
  ntfs_journal_info info{};
  // Zero is the query's failure value here, unlike the record and journal reads, where zero is
  // success.
  if (ntfs_query_journal(volume->source.c_str(), &info) == 0)
    return connection.send(response::Rescan{RescanReason::JournalUnavailable});
  // A USN counts only within the journal that issued it. With a valid range of 100 to 500, both
  // 100 and 500 are accepted, the latter as an empty range, while 99 and 501 lead to a rescan.
  if (journal_id != info.journal_id || usn < info.lowest_valid_usn || info.next_usn < usn)
    return connection.send(response::Rescan{RescanReason::JournalExpired});
  JournalCatchUp catch_up(connection, scope, *volume);
  // The end is fixed from this one query, so both passes cover the same range even if the journal
  // grows meanwhile.
  return catch_up.run(journal_id, usn, info.next_usn);
}

}  // namespace native_runtime::file_search::accelerator
