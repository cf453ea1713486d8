/*
 * Streams a volume's files to the client by enumerating its file records twice. The first pass
 * keeps folder names, parents and the facts of files spread over several records; names from
 * extension records are merged in before the second pass, which joins file names to folder paths,
 * filters them and sends them in batches. Folder paths are resolved on demand from the first
 * pass's map and cached. Entries arrive through C callbacks, so an error inside a pass is stored,
 * the pass stops, and the error is reported once the enumeration returns.
 */
#include "native_runtime/file_search/accelerator/volume_scan.h"

#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "native_runtime/file_search/accelerator/volume_check.h"
#include "native_runtime/file_search/accelerator/volume_records.h"
#include "ntfs/ntfs.h"

namespace native_runtime::file_search::accelerator {

namespace {

constexpr std::string_view kIndexLimit = "file-search:index-limit";
constexpr std::string_view kVolumeAccess = "file-search:volume-access";
constexpr std::string_view kVolumeRead = "file-search:volume-read";
constexpr std::string_view kCancelled = "file-search:cancelled";
// Extension names past this count are dropped and the scan goes on, unlike the folder and split
// maps, whose limit ends it.
constexpr std::size_t kMaxPendingNames = 999999;

struct ScanEntry {
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> modified;
  // A view into the library's entry, so whatever outlives the callback has to copy it.
  std::u16string_view name;
  std::uint64_t parent = 0;  // the full reference, sequence included
  std::uint32_t record = 0;
  // 0 marks a base record; otherwise this is an extension record and the value names the base it
  // belongs to.
  std::uint32_t base = 0;
  std::uint32_t attributes = 0;
  bool directory = false;
  bool attribute_list = false;
};

using PassClosure = std::function<bool(const ScanEntry&)>;

struct BindingContext {
  const PassClosure* pass;
  ServerConnection* connection;
  bool stop = false;
  bool faulted = false;
};

// Exceptions are caught here because they must not unwind through the C library that makes the
// call.
int mft_entry_callback(void* raw, const ntfs_mft_entry* entry) {
  auto& context = *static_cast<BindingContext*>(raw);
  if ((entry->name == nullptr && entry->name_length != 0) || entry->name_length > 255) return 0;
  try {
    ScanEntry scan;
    if (entry->has_size) scan.size = entry->size;
    scan.modified = ntfs_time_seconds(entry->modified);
    if (entry->name_length != 0)
      scan.name = std::u16string_view(reinterpret_cast<const char16_t*>(entry->name), entry->name_length);
    scan.parent = entry->parent;
    scan.record = entry->record;
    scan.base = entry->base_record;
    scan.attributes = entry->attributes;
    scan.directory = entry->directory != 0;
    scan.attribute_list = entry->attribute_list != 0;
    return (*context.pass)(scan) ? 1 : 0;
  } catch (...) {
    // A fault is not a user's stop: it ends the scan as a read failure.
    context.stop = true;
    // Keeps a fault apart from a cancel, since the stop flag makes the cancel callback answer 1 in
    // both cases.
    context.faulted = true;
    return 0;
  }
}

int scan_cancel_callback(void* raw) {
  auto& context = *static_cast<BindingContext*>(raw);
  return context.stop || context.connection->cancelled() ? 1 : 0;
}

// The pass is borrowed by pointer, so it must live until the enumeration returns. Result -2 means
// no access, 1 without a fault means cancelled, and any other nonzero result is a read failure.
base::Status scan_volume_binding(const std::string& source, ServerConnection& connection, const PassClosure& pass) {
  BindingContext context{&pass, &connection};
  const int result = ntfs_enumerate_mft(source.c_str(), &context, mft_entry_callback, scan_cancel_callback);
  if (result == 0) return base::ok();
  if (result == -2) return base::fail(std::string(kVolumeAccess));
  if (result == 1 && !context.faulted) return base::fail(std::string(kCancelled));
  return base::fail(std::string(kVolumeRead));
}

struct Folder {
  std::u16string name;
  std::uint64_t parent = 0;
  bool reparse = false;
};

// What the records of one file share, keyed by base record number. Size may come from the base or
// an extension, in either order; time, attributes and the directory flag come from the base alone.
struct SplitRecord {
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> modified;
  std::uint32_t attributes = 0;
  bool directory = false;
};

// Held back until the first pass ends, because only then is it settled whether the base is a
// directory.
struct ExtensionName {
  std::uint32_t base = 0;
  std::uint64_t parent = 0;
  std::u16string name;
};

// The UTF-16 length travels with the UTF-8 path, so the length limits need no new encoding at each
// level.
struct FolderPath {
  std::string path;
  std::size_t units = 0;
};

// Serves a single run. It keeps references to the connection, scope, volume and hooks, which must
// outlive it.
class VolumeScan {
 public:
  VolumeScan(ServerConnection& connection, const ServerScope& scope, const AcceleratedVolume& volume,
             const ScanHooks& hooks)
      : connection_(connection), scope_(scope), volume_(volume), hooks_(hooks),
        root_{volume.mount_point, path_units(volume.mount_point)} {}

  base::Status run(std::optional<std::uint64_t> journal_id, std::optional<std::int64_t> next_usn) {
    if (auto first = pass([this](const ScanEntry& e) { return collect_scan_records(e); }); !first) return first;
    merge_extension_names();
    if (auto second = pass([this](const ScanEntry& e) { return emit_scan_entries(e); }); !second) return second;
    // The last batch is rarely full, so it is flushed here; Done has to follow the final Files
    // reply.
    if (!batch_.empty())
      if (auto sent = connection_.send(batch_.take()); !sent) return sent;
    return connection_.send(response::Done{volume_.serial, journal_id, next_usn});
  }

 private:
  base::Status pass(PassClosure closure) {
    pass_number_ += 1;
    auto bound = scan_volume_binding(volume_.source, connection_, closure);
    // A stored error wins over the enumeration's result, which only knows that the callback
    // stopped.
    if (stored_) return base::fail(*stored_);
    return bound;
  }

  bool fail(base::Status status) {
    stored_ = std::move(status.error());
    return false;
  }

  // The counter is not reset between passes. If the first ends at 40000 calls, it has sent
  // Progress at 32768, and the second sends its first at 40960, on its 960th call.
  bool count_call(std::uint64_t step) {
    counter_ += 1;
    if (hooks_.on_call) hooks_.on_call(pass_number_, counter_);
    if (counter_ % step != 0) return true;
    auto sent = connection_.send(response::Progress{counter_});
    return sent ? true : fail(std::move(sent));
  }

  bool collect_scan_records(const ScanEntry& entry) {
    if (!count_call(kFirstPassProgressStep)) return false;
    // Tested before inserting, so a map may reach 1000001 entries and the next call then fails.
    if (folders_.size() > kScanMapLimit || split_.size() > kScanMapLimit)
      return fail(base::fail(std::string(kIndexLimit)));
    if (entry.base == 0) {
      if (entry.attribute_list) {
        auto& split = split_[entry.record];
        split.modified = entry.modified;
        split.attributes = entry.attributes;
        split.directory = entry.directory;
        // An extension seen earlier may have left the size already, so an entry without one must
        // not clear it.
        if (entry.size) split.size = entry.size;
      }
      if (entry.directory && entry.record != kRootRecord && is_entry_name(entry.name))
        folders_.try_emplace(entry.record, Folder{std::u16string(entry.name), entry.parent,
                                                  (entry.attributes & kReparseAttribute) != 0});
    } else {
      // Creates the slot even when the base has not been seen yet; it counts as a file until the
      // base says otherwise.
      auto& split = split_[entry.base];
      if (entry.size) split.size = entry.size;
      if (is_entry_name(entry.name) && extension_names_.size() < kMaxPendingNames)
        extension_names_.push_back(ExtensionName{entry.base, entry.parent, std::u16string(entry.name)});
    }
    return true;
  }

  // Gives a name to directories whose base record had no usable one. A name already taken from the
  // base record wins, and extensions of plain files are skipped.
  void merge_extension_names() {
    for (auto& extension : extension_names_) {
      auto split = split_.find(extension.base);
      if (split == split_.end() || !split->second.directory) continue;
      folders_.try_emplace(extension.base, Folder{std::move(extension.name), extension.parent,
                                                  (split->second.attributes & kReparseAttribute) != 0});
    }
    extension_names_.clear();
    extension_names_.shrink_to_fit();
  }

  bool emit_scan_entries(const ScanEntry& entry) {
    if (!count_call(kSecondPassProgressStep)) return false;
    if (!is_entry_name(entry.name)) return true;
    // An extension record's name belongs to its base, so shared facts are looked up under the base
    // number.
    const std::uint32_t file = entry.base == 0 ? entry.record : entry.base;
    auto split = split_.find(file);
    const SplitRecord* shared = split == split_.end() ? nullptr : &split->second;
    if (entry.base != 0 ? (!shared || shared->directory) : entry.directory) return true;
    const FolderPath* folder = folder_path(entry.parent);
    // The folder is tested before any path is built, which spares the work for files outside the
    // scope; the full path is tested again below.
    if (!folder || !scope_contains(scope_, folder->path) || !connection_.access.can_read(folder->path)) return true;
    std::string path = folder->path;
    std::size_t units = folder->units;
    // A mount point of "/" already ends in a slash: "/" and "a" give "/a", while "/mnt/d" needs
    // one added and counted.
    if (path.back() != '/') {
      path.push_back('/');
      units += 1;
    }
    path += name_component(entry.name);
    units += entry.name.size();
    if (units > kMaxEntryPathUnits || !scope_contains(scope_, path)) return true;
    Metadata item;
    item.path = encode_path_text(path);
    // The entry's own value comes first, then the one gathered from the file's other records in
    // the first pass.
    item.size = entry.size ? entry.size : shared ? shared->size : std::nullopt;
    item.modified = entry.modified ? entry.modified : shared ? shared->modified : std::nullopt;
    if (!batch_.add(std::move(item), units)) return true;
    auto sent = connection_.send(batch_.take());
    return sent ? true : fail(std::move(sent));
  }

  // The pointer aims into the folder map, which must not change while steps are in use. The full
  // reference is kept because the placeholder check compares the sequence.
  struct Step {
    const Folder* folder;
    std::uint32_t record;
    std::uint64_t reference;
  };

  // The folder's path from the root down, each folder resolved once.
  const FolderPath* folder_path(std::uint64_t reference) {
    const std::uint32_t target = record_of(reference);
    if (target == kRootRecord) return &root_;
    // Pointers to map elements survive rehashing, so a returned path stays valid as the cache
    // grows.
    if (auto hit = cache_.find(target); hit != cache_.end()) return &hit->second;
    std::vector<Step> stack;
    std::unordered_set<std::uint32_t> visited;
    const FolderPath* base = nullptr;
    std::uint32_t current = target;
    std::uint64_t current_reference = reference;
    // Climbs from the target until it meets the root or a cached ancestor, stacking the folders
    // still to be named.
    for (;;) {
      if (unresolvable_.contains(current)) {
        // Marks the target as well, so the next file in it gives up at the first test.
        unresolvable_.insert(target);
        return nullptr;
      }
      if (current == kRootRecord) {
        base = &root_;
        break;
      }
      if (auto hit = cache_.find(current); hit != cache_.end()) {
        base = &hit->second;
        break;
      }
      // A parent chain that loops, such as 40 to 41 and back to 40, ends here instead of running
      // forever.
      if (visited.contains(current) || stack.size() >= kMaxFolderDepth || folders_.empty()) return nullptr;
      auto found = folders_.find(current);
      if (found == folders_.end() || !is_entry_name(found->second.name)) return nullptr;
      visited.insert(current);
      stack.push_back(Step{&found->second, current, current_reference});
      current_reference = found->second.parent;
      current = record_of(current_reference);
    }
    FolderPath path = *base;
    // Walks back down from the base: "/mnt/d" with 6 units, then "a" and "b", gives "/mnt/d/a"
    // with 8 and "/mnt/d/a/b" with 10.
    for (auto step = stack.rbegin(); step != stack.rend(); ++step) {
      if (path.path.back() != '/') {
        path.path.push_back('/');
        path.units += 1;
      }
      path.path += name_component(step->folder->name);
      path.units += step->folder->name.size();
      if (path.units > kMaxFolderPathUnits) return nullptr;
      // Reads the record live from the volume, but only for reparse folders not yet cached. Any
      // other kind of reparse folder blocks itself and the target below it.
      if (step->folder->reparse && !is_cloud_placeholder_dir(volume_.source, step->reference)) {
        unresolvable_.insert(step->record);
        unresolvable_.insert(target);
        return nullptr;
      }
      // Intermediate folders are cached too, so a sibling's lookup starts from here.
      cache_[step->record] = path;
    }
    // The target was stacked first and so is stored last; its entry exists by now.
    return &cache_[target];
  }

  ServerConnection& connection_;
  const ServerScope& scope_;
  const AcceleratedVolume& volume_;
  const ScanHooks& hooks_;
  FolderPath root_;
  std::unordered_map<std::uint32_t, Folder> folders_;
  std::unordered_map<std::uint32_t, SplitRecord> split_;
  std::vector<ExtensionName> extension_names_;
  std::unordered_map<std::uint32_t, FolderPath> cache_;
  std::unordered_set<std::uint32_t> unresolvable_;
  std::uint64_t counter_ = 0;
  int pass_number_ = 0;
  FilesBatch batch_;
  std::optional<std::string> stored_;
};

}  // namespace

std::optional<std::uint64_t> ntfs_time_seconds(std::uint64_t filetime) {
  constexpr __int128 kEpochDifference = 116444736000000000;
  // The wider signed type keeps times before 1970 negative instead of wrapping. A difference of
  // 15000000 gives 1, and -9999999 truncates to 0, so the result is never negative.
  const __int128 difference = static_cast<__int128>(filetime) - kEpochDifference;
  if (difference < -9999999) return std::nullopt;
  const __int128 seconds = difference / 10000000;
  if (seconds > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(seconds);
}

base::Status accelerator_scan_volume(ServerConnection& connection, const ServerScope& scope, const ScanHooks& hooks) {
  auto volume = check_accelerated_volume(connection.pipe.env(), scope.volume);
  if (!volume) return base::fail(std::move(volume.error()));
  // The position comes first, so whatever changes during the scan is read by
  // the next catch-up.
  std::optional<std::uint64_t> journal_id;
  std::optional<std::int64_t> next_usn;
  ntfs_journal_info info{};
  if (ntfs_query_journal(volume->source.c_str(), &info) != 0) {
    journal_id = info.journal_id;
    next_usn = info.next_usn;
  }
  // The scan refers to the volume held in this frame. Without a journal position it still runs,
  // and Done carries none.
  VolumeScan scan(connection, scope, *volume, hooks);
  return scan.run(journal_id, next_usn);
}

}  // namespace native_runtime::file_search::accelerator
