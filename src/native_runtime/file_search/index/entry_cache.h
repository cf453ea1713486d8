#pragma once
// The in-memory copy of the file index that queries read: dense entries with
// their display fields worked out, indexes by path and by id, one shared copy
// per distinct parent text with its use count, the ordered count of entries
// per extension, and a generation that rises by one at every change. The
// cache has no lock of its own: it lives in the index state behind a
// read-write lock (index_state.h).
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace native_runtime::file_search {

using SharedPath = std::shared_ptr<const std::string>;
using SharedText = std::shared_ptr<const std::string>;

inline constexpr std::size_t kMaxCachedEntries = 5'000'000;

// One indexed file, in the cache and as the unit of a write batch.
struct IndexEntry {
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> modified;
  std::string name;       // display text of the last component
  std::string extension;  // file_extension_lower of the name
  SharedPath path;        // the path's bytes exactly; the entry's key
  SharedText parent;      // display text of the parent folder
  std::int64_t id = 0;    // the database row id; 0 before the row is written
  bool scanned = false;   // built from live metadata (not loaded from the database)
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

class EntryCache {
 public:
  EntryCache() = default;
  explicit EntryCache(std::uint64_t generation) : generation_(generation) {}
  EntryCache(EntryCache&&) = default;
  EntryCache& operator=(EntryCache&&) = default;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const IndexEntry& entry(std::size_t position) const { return entries_[position]; }
  const std::vector<IndexEntry>& entries() const { return entries_; }
  std::optional<std::size_t> find_path(std::string_view path) const;
  std::optional<std::size_t> find_id(std::int64_t id) const;
  // Extension -> number of entries, ordered by the extension's bytes.
  const std::map<std::string, std::uint64_t, std::less<>>& extension_counts() const { return extensions_; }
  // How many entries share the parent text; 0 when none does.
  std::uint64_t parent_use_count(std::string_view parent) const;
  std::size_t parent_count() const { return parents_.size(); }

  std::uint64_t generation() const { return generation_; }
  // For a pass that changes flags in place (entries marked stale).
  void raise_generation() { ++generation_; }
  // For such a pass: the entry at `position`, its path, parent, name,
  // extension and id left as they are.
  void set_scanned(std::size_t position, bool scanned) { entries_[position].scanned = scanned; }

  friend void cache_upsert(EntryCache& cache, IndexEntry entry);
  friend SharedText intern_parent(EntryCache& cache, SharedText parent);
  friend void release_extension(EntryCache& cache, std::string_view extension);
  friend bool cache_remove_path(EntryCache& cache, std::string_view path);

 private:
  struct ParentUse {
    SharedText text;
    std::uint64_t uses = 0;
  };
  void count_extension(const std::string& extension);
  void release_parent(const SharedText& parent);

  std::vector<IndexEntry> entries_;
  // Keys view the entries' shared paths and the table's shared parents.
  std::unordered_map<std::string_view, std::size_t, StringHash, std::equal_to<>> by_path_;
  std::unordered_map<std::int64_t, std::size_t> by_id_;
  std::unordered_map<std::string_view, ParentUse, StringHash, std::equal_to<>> parents_;
  std::map<std::string, std::uint64_t, std::less<>> extensions_;
  std::uint64_t generation_ = 0;
};

// Inserts the entry, or replaces the cached one with the same path. An entry
// equal to the cached one changes nothing, the generation included.
void cache_upsert(EntryCache& cache, IndexEntry entry);
// The table's shared copy of an equal text, else `parent` joins the table;
// either way one more use.
SharedText intern_parent(EntryCache& cache, SharedText parent);
// One entry fewer carries `extension`; the key goes at zero.
void release_extension(EntryCache& cache, std::string_view extension);
// Swap removal of the entry with this path: the last entry moves into its
// place; parent and extension counts follow and the generation rises. False
// when the path is not cached.
bool cache_remove_path(EntryCache& cache, std::string_view path);

// An entry as the load and the scans build it: name and parent as display
// text, the extension of the name. None when the path has no file name or no
// parent.
std::optional<IndexEntry> make_index_entry(std::string path, std::optional<std::uint64_t> size,
                                           std::optional<std::uint64_t> modified, std::int64_t id, bool scanned);

}  // namespace native_runtime::file_search
