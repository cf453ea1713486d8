#pragma once
// The in-memory copy of the file index that queries read. Entries are kept as
// columns: names in one arena, one shared text per parent folder with its use
// count, extensions by number, and fixed-width columns for ids, sizes, times
// and flags, so an entry costs no heap object of its own. An entry's path is
// its parent and name joined; only a path that does not come back that way
// (invalid bytes, doubled separators) is stored beside. Indexes by path and by
// id hold positions only. The ordered count of entries per extension and a
// generation that rises by one at every change complete it. The cache has no
// lock of its own: it lives in the index state behind a read-write lock
// (index_state.h).
#include <compare>
#include <cstdint>
#include <iterator>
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

// One indexed file, as the unit of a write batch and as a copy read out of
// the cache.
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

// Open-addressing table of entry positions. A slot keeps the position and 32
// bits of the key's hash; the key itself is read from the cache's columns
// through the caller's comparison, so the table never copies it.
class PositionTable {
 public:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  struct Slot {
    std::uint32_t position = kEmpty;
    std::uint32_t tag = 0;
  };

  template <class Matches>
  Slot* find(std::uint32_t tag, Matches&& matches) {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = home(tag);; i = next(i)) {
      Slot& slot = slots_[i];
      if (slot.position == kEmpty) return nullptr;
      if (slot.tag == tag && matches(slot.position)) return &slot;
    }
  }
  template <class Matches>
  const Slot* find(std::uint32_t tag, Matches&& matches) const {
    return const_cast<PositionTable*>(this)->find(tag, std::forward<Matches>(matches));
  }
  // The key must not be in the table.
  void insert(std::uint32_t tag, std::uint32_t position);
  void erase(Slot* slot);
  // Room for `count` keys without growing; never below the keys held.
  void reserve(std::size_t count);
  // Asks the memory for the key's first slot ahead of an insert.
  void prefetch(std::uint32_t tag) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(tag)], 1);
  }
  std::size_t size() const { return used_; }
  std::size_t memory_bytes() const { return slots_.capacity() * sizeof(Slot); }

 private:
  std::size_t home(std::uint32_t tag) const { return (std::uint64_t{tag} * slots_.size()) >> 32; }
  std::size_t next(std::size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
  void rebuild(std::size_t capacity);

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// Bytes in blocks that never move, so growing the arena copies nothing and
// leaves no freed room behind. A piece never spans two blocks.
class NameArena {
 public:
  static constexpr unsigned kBlockShift = 18;
  static constexpr std::size_t kBlockBytes = std::size_t{1} << kBlockShift;
  std::string_view view(std::uint32_t offset, std::size_t length) const {
    if (length == 0) return {};
    return {blocks_[offset >> kBlockShift].get() + (offset & (kBlockBytes - 1)), length};
  }
  // `bytes` is shorter than a block.
  std::uint32_t append(std::string_view bytes);
  // Bytes appended so far.
  std::size_t size() const { return appended_; }
  std::size_t memory_bytes() const { return blocks_.size() * kBlockBytes; }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t tail_ = kBlockBytes;  // bytes used in the last block
  std::size_t appended_ = 0;
};

class EntryCache;

// The cache's entries as a range of copies, for the passes that want whole
// entries (sweeps, tests); queries read the columns directly.
class EntryList {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = IndexEntry;
    using difference_type = std::ptrdiff_t;
    iterator(const EntryCache* cache, std::size_t position) : cache_(cache), position_(position) {}
    IndexEntry operator*() const;
    iterator& operator++() {
      ++position_;
      return *this;
    }
    bool operator==(const iterator& other) const { return position_ == other.position_; }

   private:
    const EntryCache* cache_;
    std::size_t position_;
  };
  explicit EntryList(const EntryCache& cache) : cache_(&cache) {}
  iterator begin() const { return {cache_, 0}; }
  iterator end() const;
  std::size_t size() const;
  const EntryCache& cache() const { return *cache_; }

 private:
  const EntryCache* cache_;
};

// What an entry is made of, viewed: the input of an upsert.
struct EntryFields {
  std::string_view path;
  std::string_view name;
  std::string_view parent;
  std::string_view extension;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> modified;
  std::int64_t id = 0;
  bool scanned = false;
};

class EntryCache {
 public:
  EntryCache() = default;
  explicit EntryCache(std::uint64_t generation) : generation_(generation) {}
  EntryCache(EntryCache&&) = default;
  EntryCache& operator=(EntryCache&&) = default;

  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  // A copy of the entry at `position`; its parent is the table's shared copy.
  IndexEntry entry(std::size_t position) const;
  EntryList entries() const { return EntryList(*this); }

  std::string_view name(std::size_t position) const {
    return names_.view(name_offsets_[position], name_lengths_[position]);
  }
  std::string_view parent(std::size_t position) const { return *folders_[folder_of_[position]].text; }
  // The number of the entry's parent text: entries with one number share one
  // parent, so a pass can test a folder once for all its files.
  std::uint32_t folder_number(std::size_t position) const { return folder_of_[position]; }
  // The matcher's summary of the name's bytes: a pass skips the name matcher
  // for a name that lacks a bit the term needs.
  std::uint32_t name_summary(std::size_t position) const { return name_summaries_[position]; }
  std::string_view extension(std::size_t position) const { return extension_texts_[extension_of_[position]]; }
  std::optional<std::uint64_t> size_of(std::size_t position) const {
    if (!(flags_[position] & kHasSize)) return std::nullopt;
    if (flags_[position] & kWideSize) return wide_sizes_.at(static_cast<std::uint32_t>(position));
    return sizes_[position];
  }
  std::optional<std::uint64_t> modified(std::size_t position) const {
    if (!(flags_[position] & kHasModified)) return std::nullopt;
    if (flags_[position] & kWideModified) return wide_modified_.at(static_cast<std::uint32_t>(position));
    return modified_[position];
  }
  std::int64_t id(std::size_t position) const {
    if (flags_[position] & kWideId) return static_cast<std::int64_t>(wide_ids_.at(static_cast<std::uint32_t>(position)));
    return ids_[position];
  }
  bool scanned(std::size_t position) const { return (flags_[position] & kScanned) != 0; }
  std::string path(std::size_t position) const;
  // The same into `out`, reusing its room (passes over every entry).
  void path_into(std::size_t position, std::string& out) const;
  bool path_equals(std::size_t position, std::string_view path) const;

  std::optional<std::size_t> find_path(std::string_view path) const;
  std::optional<std::size_t> find_id(std::int64_t id) const;
  // Extension -> number of entries, ordered by the extension's bytes.
  const std::map<std::string, std::uint64_t, std::less<>>& extension_counts() const { return extensions_; }
  // How many entries share the parent text; 0 when none does.
  std::uint64_t parent_use_count(std::string_view parent) const;
  std::size_t parent_count() const { return folder_index_.size(); }

  std::uint64_t generation() const { return generation_; }
  // For a pass that changes flags in place (entries marked stale).
  void raise_generation() { ++generation_; }
  // For such a pass: the entry at `position`, its path, parent, name,
  // extension and id left as they are.
  void set_scanned(std::size_t position, bool scanned);

  // Room for `count` entries; a load that knows its row count asks first.
  void reserve(std::size_t count);
  // A load into an empty cache whose paths and ids are known to be new and
  // distinct appends entries without looking them up; the indexes by path
  // and id and the extension counts are built when it ends, in one pass each.
  // Nothing reads the cache in between.
  void begin_bulk_load();
  void end_bulk_load();
  bool bulk_loading() const { return bulk_; }
  // Gives back the room the columns and tables do not use (after a load).
  void shrink_to_fit();
  // Heap bytes the cache holds, for the benchmarks.
  std::size_t memory_bytes() const;

  friend void cache_upsert(EntryCache& cache, const EntryFields& fields);
  friend SharedText intern_parent(EntryCache& cache, SharedText parent);
  friend void release_extension(EntryCache& cache, std::string_view extension);
  friend bool cache_remove_path(EntryCache& cache, std::string_view path);

 private:
  static constexpr std::uint8_t kHasSize = 1;
  static constexpr std::uint8_t kHasModified = 2;
  static constexpr std::uint8_t kScanned = 4;
  // The path is not parent + "/" + name; it sits in odd_paths_.
  static constexpr std::uint8_t kOddPath = 8;
  // The time does not fit 32 bits (after 2106); it sits in wide_modified_.
  static constexpr std::uint8_t kWideModified = 16;
  // The size does not fit 32 bits (4 GiB and more); it sits in wide_sizes_.
  static constexpr std::uint8_t kWideSize = 32;
  // The row id does not fit 32 bits; it sits in wide_ids_.
  static constexpr std::uint8_t kWideId = 64;

  struct Folder {
    SharedText text;
    std::uint64_t uses = 0;
  };

  std::uint32_t intern_folder(std::string_view text, SharedText shared);
  void release_folder(std::uint32_t folder);
  std::uint32_t extension_number(std::string_view extension);
  void count_extension(std::string_view extension);
  std::uint32_t store_name(std::string_view name);
  void drop_name(std::size_t position);
  void compact_names();
  void set_path_shape(std::size_t position, std::string_view path);
  // After the entry's flags are set.
  void set_modified(std::size_t position, std::optional<std::uint64_t> modified);
  void set_size(std::size_t position, std::optional<std::uint64_t> size);
  void set_id(std::size_t position, std::int64_t id);
  void move_entry(std::size_t from, std::size_t to);
  void pop_entry();
  void map_id(std::int64_t id, std::size_t position);
  void unmap_id(std::int64_t id, std::size_t position);

  // The columns, one element per entry.
  std::vector<std::uint32_t> name_offsets_;
  std::vector<std::uint16_t> name_lengths_;
  std::vector<std::uint32_t> name_summaries_;
  std::vector<std::uint32_t> folder_of_;
  std::vector<std::uint32_t> extension_of_;
  std::vector<std::uint32_t> sizes_;  // as nearly every file is below 4 GiB
  std::vector<std::uint32_t> modified_;  // whole seconds, as nearly every time fits
  std::vector<std::uint32_t> ids_;  // row ids count up from 1
  std::vector<std::uint8_t> flags_;

  NameArena names_;
  std::size_t dead_name_bytes_ = 0;
  std::unordered_map<std::uint32_t, std::string> odd_paths_;  // by position
  std::unordered_map<std::uint32_t, std::uint64_t> wide_modified_;  // by position
  std::unordered_map<std::uint32_t, std::uint64_t> wide_sizes_;     // by position
  std::unordered_map<std::uint32_t, std::uint64_t> wide_ids_;       // by position
  PositionTable by_path_;
  PositionTable by_id_;

  std::vector<Folder> folders_;  // a free slot has no text
  std::uint32_t last_folder_ = 0;  // rows of one folder come together
  std::vector<std::uint32_t> free_folders_;
  std::unordered_map<std::string_view, std::uint32_t, StringHash, std::equal_to<>> folder_index_;

  std::vector<std::string> extension_texts_;
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> extension_numbers_;
  std::map<std::string, std::uint64_t, std::less<>> extensions_;
  std::uint64_t generation_ = 0;

  bool bulk_ = false;
  std::vector<std::uint32_t> bulk_path_tags_;         // by position
  std::vector<std::uint64_t> bulk_extension_counts_;  // by extension number
};

// Inserts the entry, or replaces the cached one with the same path. An entry
// equal to the cached one changes nothing, the generation included.
void cache_upsert(EntryCache& cache, const EntryFields& fields);
void cache_upsert(EntryCache& cache, const IndexEntry& entry);
// The table's shared copy of an equal text, else `parent` joins the table;
// either way one more use.
SharedText intern_parent(EntryCache& cache, SharedText parent);
// One entry fewer carries `extension`; the key goes at zero.
void release_extension(EntryCache& cache, std::string_view extension);
// Swap removal of the entry with this path: the last entry moves into its
// place; parent and extension counts follow and the generation rises. False
// when the path is not cached.
bool cache_remove_path(EntryCache& cache, std::string_view path);

// An entry as the scans build it: name and parent as display text, the
// extension of the name. None when the path has no file name or no parent.
std::optional<IndexEntry> make_index_entry(std::string path, std::optional<std::uint64_t> size,
                                           std::optional<std::uint64_t> modified, std::int64_t id, bool scanned);

}  // namespace native_runtime::file_search
