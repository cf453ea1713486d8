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
#include <algorithm>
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

// Open-addressing table of entry positions, four bytes a slot: 24 bits of
// position and 8 bits of the key's hash, which rule out nearly every other
// key without reading it. The key itself is read from the cache's columns
// through the caller's `matches`, and its hash, where the table must place a
// slot again (growing, shifting), through `hash_of`; the table never copies
// a key.
// Asks the memory for the line holding `address` (which may be null or past
// an array's end: nothing is read). GCC's reference analysis takes an inline
// function made of __builtin_prefetch alone for one without effect and drops
// its calls; an instruction of its own stays.
inline void prefetch_line(const void* address) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  asm volatile("prefetcht0 (%0)" : : "r"(address));
#elif defined(__GNUC__) && defined(__aarch64__)
  asm volatile("prfm pldl1keep, [%0]" : : "r"(address));
#else
  __builtin_prefetch(address);
#endif
}

class PositionTable {
 public:
  using Slot = std::uint32_t;
  static constexpr Slot kEmpty = 0xFFFFFFFFu;
  static constexpr std::uint32_t kMaxPosition = 0xFFFFFEu;

  static std::uint32_t position_of(Slot slot) { return slot & 0xFFFFFFu; }
  template <class Matches>
  Slot* find(std::uint32_t hash, Matches&& matches) {
    if (slots_.empty()) return nullptr;
    const Slot tag = tag_of(hash);
    for (std::size_t i = home(hash);; i = next(i)) {
      const Slot slot = slots_[i];
      if (slot == kEmpty) return nullptr;
      if ((slot & 0xFF000000u) == tag && matches(position_of(slot))) return &slots_[i];
    }
  }
  template <class Matches>
  const Slot* find(std::uint32_t hash, Matches&& matches) const {
    return const_cast<PositionTable*>(this)->find(hash, std::forward<Matches>(matches));
  }
  void set_position(Slot* slot, std::uint32_t position) { *slot = (*slot & 0xFF000000u) | position; }
  // The key must not be in the table.
  template <class HashOf>
  void insert(std::uint32_t hash, std::uint32_t position, HashOf&& hash_of) {
    if ((used_ + 1) * 20 > slots_.size() * 17) rebuild(std::max<std::size_t>(16, (used_ + 1) * 2), hash_of);
    place(hash, position);
    ++used_;
  }
  template <class HashOf>
  void erase(Slot* slot, HashOf&& hash_of) {
    // Backward shift: later slots of the same run move up, so no run breaks.
    std::size_t hole = static_cast<std::size_t>(slot - slots_.data());
    for (std::size_t j = next(hole);; j = next(j)) {
      if (slots_[j] == kEmpty) break;
      const std::size_t k = home(hash_of(position_of(slots_[j])));
      const bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      hole = j;
    }
    slots_[hole] = kEmpty;
    --used_;
  }
  // Room for `count` keys without growing; never below the keys held.
  template <class HashOf>
  void reserve(std::size_t count, HashOf&& hash_of) {
    const std::size_t wanted = std::max<std::size_t>(16, std::max(count, used_) * 6 / 5 + 1);
    if (wanted > slots_.size() || wanted * 3 < slots_.size() * 2) rebuild(wanted, hash_of);
  }
  // Asks the memory for the key's first slot ahead of an insert.
  void prefetch(std::uint32_t hash) const {
    if (!slots_.empty()) prefetch_line(&slots_[home(hash)]);
  }
  std::size_t size() const { return used_; }
  std::size_t memory_bytes() const { return slots_.capacity() * sizeof(Slot); }

 private:
  static Slot tag_of(std::uint32_t hash) { return (hash & 0xFFu) << 24; }
  std::size_t home(std::uint32_t hash) const { return (std::uint64_t{hash} * slots_.size()) >> 32; }
  std::size_t next(std::size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
  void place(std::uint32_t hash, std::uint32_t position) {
    std::size_t i = home(hash);
    while (slots_[i] != kEmpty) i = next(i);
    slots_[i] = tag_of(hash) | position;
  }
  template <class HashOf>
  void rebuild(std::size_t capacity, HashOf&& hash_of) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, kEmpty);
    slots_.shrink_to_fit();
    for (const Slot slot : old)
      if (slot != kEmpty) place(hash_of(position_of(slot)), position_of(slot));
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// Bytes in blocks that never move, so growing the arena copies nothing and
// leaves no freed room behind. A piece never spans two blocks.
class NameArena {
 public:
  static constexpr unsigned kBlockShift = 18;
  static constexpr std::size_t kBlockBytes = std::size_t{1} << kBlockShift;
  // A name put by append_name: its length comes first, one byte below 255,
  // else 255 and two bytes low first, then its bytes.
  std::string_view name(std::uint32_t offset) const {
    const char* at = blocks_[offset >> kBlockShift].get() + (offset & (kBlockBytes - 1));
    const std::size_t length = static_cast<unsigned char>(at[0]);
    if (length < kLongName) return {at + 1, length};
    return {at + 3, static_cast<unsigned char>(at[1]) | std::size_t{static_cast<unsigned char>(at[2])} << 8};
  }
  static constexpr std::size_t kLongName = 255;
  static constexpr std::size_t kMaxName = 0xFFFF;
  static std::size_t stored_bytes(std::size_t length) { return length + (length < kLongName ? 1 : 3); }
  // Where the bytes at `offset` are; none past the blocks.
  const char* address(std::uint32_t offset) const {
    const std::size_t block = offset >> kBlockShift;
    return block < blocks_.size() ? blocks_[block].get() + (offset & (kBlockBytes - 1)) : nullptr;
  }
  // `name` is at most kMaxName bytes.
  std::uint32_t append_name(std::string_view name);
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

inline constexpr std::uint32_t kNoFolder = 0xFFFFFFFFu;
// A folder text's grams cover its whole text, and its tail from this many
// bytes before the end of its leading folder's text: any occurrence of a
// term of up to kTailOverlap + 1 bytes lies in the leading folder's text or
// in that tail.
inline constexpr std::size_t kTailOverlap = 15;

// One folder as a pass reads it: its text, the grams of its text (see
// name_grams.h), and, when a folder whose text is a leading part of this
// one's was in the cache before it, that folder's number and the grams of
// the rest of the text.
struct FolderView {
  std::string_view text;
  std::uint32_t summary = 0;
  std::uint64_t grams = 0;
  std::uint32_t up = kNoFolder;
  std::size_t up_length = 0;  // the leading folder's text length
  std::uint32_t tail_summary = 0;
  std::uint64_t tail_grams = 0;
};

// The half of a name's natural_order_key (query_records.h) that the cache
// keeps: still a key in that order, which ties more often.
std::uint16_t name_key_of(std::string_view name);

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
    return names_.name(name_offsets_[position]);
  }
  std::string_view parent(std::size_t position) const { return folders_[folder_of_[position]].view(); }
  // The number of the entry's parent text: entries with one number share one
  // parent, so a pass can test a folder once for all its files.
  std::uint32_t folder_number(std::size_t position) const { return folder_of_[position]; }
  // The matcher's summary of the name's bytes and the word of its grams
  // (name_grams.h): a pass skips the name matcher for a name that lacks
  // what the term needs.
  std::uint32_t name_summary(std::size_t position) const { return name_summaries_[position]; }
  std::uint64_t name_grams(std::size_t position) const { return name_grams_[position]; }
  // Those columns, the folders' and the extensions' whole, for a pass that
  // runs over all entries.
  // The extension numbers are those below kWideExtension; an entry with a
  // higher one holds kWideExtension there.
  struct GramColumns {
    const std::uint32_t* summaries;
    const std::uint64_t* grams;
    const std::uint32_t* folders;
    const std::uint16_t* extensions;
  };
  static constexpr std::uint16_t kWideExtension = 0xFFFF;
  GramColumns gram_columns() const {
    return {name_summaries_.data(), name_grams_.data(), folder_of_.data(), extension_of_.data()};
  }
  // The first half of natural_order_key of the name (name_key_of): a pass
  // ranks most names by it alone.
  std::uint32_t name_key(std::size_t position) const { return name_keys_[position]; }
  // A pass that reads a few scattered entries asks the memory for them
  // first, all together: where the name is, the folder, the hash and the
  // name's key (prefetch_entry),
  // then, once that has come, the bytes of the name and the folder's text
  // (prefetch_texts).
  void prefetch_entry(std::size_t position) const {
    prefetch_line(&name_offsets_[position]);
    prefetch_line(&folders_[folder_of_[position]]);
    prefetch_line(&fingerprints_[position]);
    prefetch_line(&name_keys_[position]);
  }
  void prefetch_texts(std::size_t position) const {
    prefetch_line(names_.address(name_offsets_[position]));
    prefetch_line(folders_[folder_of_[position]].data);
  }
  // Folders by number (folder_number): one past the highest number, and
  // what a pass reads of one folder (FolderView).
  std::size_t folder_numbers() const { return folders_.size(); }
  FolderView folder_view(std::uint32_t folder) const;
  // The number of the entry's extension; entries with one number carry one
  // extension text.
  std::uint32_t extension_number(std::size_t position) const {
    const std::uint16_t number = extension_of_[position];
    return number != kWideExtension ? number : wide_extensions_.at(static_cast<std::uint32_t>(position));
  }
  // The number of an extension text; none when no entry ever carried it.
  std::optional<std::uint32_t> find_extension_number(std::string_view extension) const;
  std::string_view extension(std::size_t position) const { return extension_texts_[extension_number(position)]; }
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
  // The entry's hash as a result fingerprint counts it (entry_fingerprint.h),
  // kept beside the fields it covers.
  std::uint64_t fingerprint(std::size_t position) const { return fingerprints_[position]; }
  std::string path(std::size_t position) const;
  // The same into `out`, reusing its room (passes over every entry).
  void path_into(std::size_t position, std::string& out) const;
  bool path_equals(std::size_t position, std::string_view path) const;

  std::optional<std::size_t> find_path(std::string_view path) const;
  std::optional<std::size_t> find_id(std::int64_t id) const;
  // Extension -> number of entries, ordered by the extension's bytes.
  const std::map<std::string, std::uint64_t, std::less<>>& extension_counts() const { return extensions_; }
  // The same extensions alone, in the same order: every answer lists them.
  const std::vector<std::string>& extension_names() const { return extension_names_; }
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
    SharedText text;              // none in a free slot
    const char* data = nullptr;   // the text's bytes, read without its pointer
    std::uint32_t size = 0;
    std::uint32_t uses = 0;
    std::uint32_t stamp = 0;      // rises whenever the slot takes a text
    std::uint32_t up = kNoFolder;  // the leading folder when it came first, and its stamp then
    std::uint32_t up_stamp = 0;
    std::uint32_t summary = 0;
    std::uint32_t tail_summary = 0;
    std::uint64_t grams = 0;
    std::uint64_t tail_grams = 0;
    std::string_view view() const { return {data, size}; }
  };

  std::uint32_t intern_folder(std::string_view text, SharedText shared);
  std::optional<std::uint32_t> find_folder(std::string_view text) const;
  void release_folder(std::uint32_t folder);
  std::uint32_t number_extension(std::string_view extension);
  void count_extension(std::string_view extension);
  std::uint32_t store_name(std::string_view name);
  void drop_name(std::size_t position);
  void compact_names();
  void set_path_shape(std::size_t position, std::string_view path);
  // After the entry's flags are set.
  void set_modified(std::size_t position, std::optional<std::uint64_t> modified);
  void set_size(std::size_t position, std::optional<std::uint64_t> size);
  void set_id(std::size_t position, std::int64_t id);
  void set_extension_number(std::size_t position, std::uint32_t number);
  // After every field of the entry is set.
  void refresh_fingerprint(std::size_t position);
  void refresh_fingerprints(std::size_t begin, std::size_t end);
  void move_entry(std::size_t from, std::size_t to);
  void pop_entry();
  void map_id(std::int64_t id, std::size_t position);
  // The hashes of the entry or folder at a position, for the tables.
  auto id_hash_at() const;
  auto path_hash_at() const;
  auto folder_hash_at() const;
  void unmap_id(std::int64_t id, std::size_t position);

  // The columns, one element per entry.
  std::vector<std::uint32_t> name_offsets_;
  std::vector<std::uint32_t> name_summaries_;
  std::vector<std::uint64_t> name_grams_;
  std::vector<std::uint16_t> name_keys_;
  std::vector<std::uint32_t> folder_of_;
  // Nearly every cache has fewer than 65535 extensions; a number from there
  // on sits in wide_extensions_.
  std::vector<std::uint16_t> extension_of_;
  std::vector<std::uint32_t> sizes_;  // as nearly every file is below 4 GiB
  std::vector<std::uint32_t> modified_;  // whole seconds, as nearly every time fits
  std::vector<std::uint32_t> ids_;  // row ids count up from 1
  std::vector<std::uint8_t> flags_;
  std::vector<std::uint64_t> fingerprints_;

  NameArena names_;
  std::size_t dead_name_bytes_ = 0;
  std::unordered_map<std::uint32_t, std::string> odd_paths_;  // by position
  std::unordered_map<std::uint32_t, std::uint64_t> wide_modified_;  // by position
  std::unordered_map<std::uint32_t, std::uint64_t> wide_sizes_;     // by position
  std::unordered_map<std::uint32_t, std::uint64_t> wide_ids_;       // by position
  std::unordered_map<std::uint32_t, std::uint32_t> wide_extensions_;  // by position
  PositionTable by_path_;
  PositionTable by_id_;

  std::vector<Folder> folders_;  // a free slot has no text
  std::uint32_t last_folder_ = 0;  // rows of one folder come together
  std::vector<std::uint32_t> free_folders_;
  PositionTable folder_index_;  // folder numbers by text

  std::vector<std::string> extension_texts_;
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> extension_numbers_;
  std::map<std::string, std::uint64_t, std::less<>> extensions_;
  std::vector<std::string> extension_names_;  // the keys of extensions_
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
