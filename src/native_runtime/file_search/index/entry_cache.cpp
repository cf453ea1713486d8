/*
 * Keeps the indexed files in parallel columns and finds them by path or id through tables that
 * hold positions only. An upsert interns the parent folder, numbers the extension, appends the
 * name to the arena and fills the columns, then enters the position in both tables; a removal
 * undoes this and moves the last entry into the gap. The tables read keys and hashes back from the
 * columns, so a key may change only in step with its table slot. A bulk load postpones the tables,
 * extension counts and fingerprints until end_bulk_load, which must run before any lookup.
 */
#include "native_runtime/file_search/index/entry_cache.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "base/cores.h"

#include "os/path_codec.h"
#include "native_runtime/file_search/query/entry_fingerprint.h"
#include "native_runtime/file_search/query/query_records.h"
#include "native_runtime/file_search/index/name_grams.h"

namespace native_runtime::file_search {
namespace {

// Names longer than this do not occur (a component is at most 255 bytes, so
// its display text at most three times that); a longer one is cut.
constexpr std::size_t kMaxNameBytes = NameArena::kMaxName;
// Below this many entries a second thread costs more than it saves.
constexpr std::size_t kParallelIndexEntries = std::size_t{1} << 16;
// The arena is rewritten once half of it is names no entry uses any more.
constexpr std::size_t kMinDeadNameBytes = std::size_t{1} << 20;

// Both halves are folded together because PositionTable uses both ends of the result: the high
// bits choose the home slot, the low 8 bits become the tag.
std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash ^ (hash >> 32)); }

// The library's string hash reads a word at a time: a path costs a tenth of
// a byte-wise hash.
std::uint32_t path_tag(std::string_view path) { return tag_of(std::hash<std::string_view>{}(path)); }

// Row ids are mostly small and consecutive, so they must be mixed first. Unmixed, id 5 in a table
// of 1000 slots would have home 5 * 1000 >> 32 = 0, as would its neighbours, and lookups would
// walk one long run.
std::uint32_t id_tag(std::int64_t id) {
  std::uint64_t x = static_cast<std::uint64_t>(id);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return tag_of(x);
}

// The separator between a parent and a name as a path joins them.
std::string_view joint(std::string_view parent) { return parent == "/" ? std::string_view{} : "/"; }

}  // namespace

// A slot has 24 bits for the position, and 0xFFFFFF is left out because with tag 0xFF it would
// read as kEmpty.
static_assert(kMaxCachedEntries <= PositionTable::kMaxPosition);

// The returned function reads the id column when the table calls it, so positions held in by_id_
// must still have their ids in place during a growth or an erase.
auto EntryCache::id_hash_at() const {
  return [this](std::uint32_t position) { return id_tag(id(position)); };
}

// The lambda keeps one string as its buffer, so rehashing a long run of entries does not allocate
// for each path; that is why it is mutable.
auto EntryCache::path_hash_at() const {
  return [this, path = std::string()](std::uint32_t position) mutable {
    path_into(position, path);
    return path_tag(path);
  };
}

auto EntryCache::folder_hash_at() const {
  return [this](std::uint32_t number) { return path_tag(folders_[number].view()); };
}

// An offset is the block's number times 262144 plus the place within it: 100 bytes into the third
// block gives 2 * 262144 + 100 = 524388. A name that does not fit the last block starts a new one,
// and the rest of the old block stays unused.
std::uint32_t NameArena::append_name(std::string_view name) {
  const std::size_t bytes = stored_bytes(name.size());
  if (blocks_.empty() || tail_ + bytes > kBlockBytes) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
    tail_ = 0;
  }
  const auto offset = static_cast<std::uint32_t>(((blocks_.size() - 1) << kBlockShift) + tail_);
  char* at = blocks_.back().get() + tail_;
  // A name of 300 bytes gets the prefix 255, 44, 1, since 300 = 1 * 256 + 44, and takes 303 bytes
  // in all.
  if (name.size() < kLongName) {
    *at++ = static_cast<char>(name.size());
  } else {
    *at++ = static_cast<char>(kLongName);
    *at++ = static_cast<char>(name.size() & 0xFF);
    *at++ = static_cast<char>(name.size() >> 8);
  }
  std::copy(name.begin(), name.end(), at);
  tail_ += bytes;
  appended_ += bytes;
  return offset;
}

std::uint16_t name_key_of(std::string_view name) { return static_cast<std::uint16_t>(natural_order_key(name) >> 16); }

IndexEntry EntryList::iterator::operator*() const { return cache_->entry(position_); }
EntryList::iterator EntryList::end() const { return {cache_, cache_->size()}; }
std::size_t EntryList::size() const { return cache_->size(); }

// The path is joined into a new string for each copy, while the parent shares the folder table's
// text.
IndexEntry EntryCache::entry(std::size_t position) const {
  IndexEntry out;
  out.size = size_of(position);
  out.modified = modified(position);
  out.name = std::string(name(position));
  out.extension = std::string(extension(position));
  out.path = std::make_shared<const std::string>(path(position));
  out.parent = folders_[folder_of_[position]].text;
  out.id = id(position);
  out.scanned = scanned(position);
  return out;
}

std::string EntryCache::path(std::size_t position) const {
  std::string out;
  path_into(position, out);
  return out;
}

// Parent "/home/a" and name "b" give "/home/a/b"; parent "/" already ends in the separator, so it
// gives "/b". An odd path is copied from its side table instead.
void EntryCache::path_into(std::size_t position, std::string& out) const {
  if (flags_[position] & kOddPath) {
    out = odd_paths_.at(static_cast<std::uint32_t>(position));
    return;
  }
  const std::string_view folder = parent(position);
  const std::string_view sep = joint(folder);
  const std::string_view leaf = name(position);
  out.clear();
  out.reserve(folder.size() + sep.size() + leaf.size());
  out.append(folder).append(sep).append(leaf);
}

// Compares piece by piece without building the joined path. The length check comes first: with it,
// a matching folder, separator and name cover the path exactly, with no overlap or gap.
bool EntryCache::path_equals(std::size_t position, std::string_view path) const {
  if (flags_[position] & kOddPath) return odd_paths_.at(static_cast<std::uint32_t>(position)) == path;
  const std::string_view folder = parent(position);
  const std::string_view sep = joint(folder);
  const std::string_view leaf = name(position);
  return path.size() == folder.size() + sep.size() + leaf.size() && path.starts_with(folder) &&
         path.substr(folder.size()).starts_with(sep) && path.ends_with(leaf);
}

// The tag only narrows the search; path_equals decides, so two paths with the same hash are still
// told apart.
std::optional<std::size_t> EntryCache::find_path(std::string_view path) const {
  const auto* slot = by_path_.find(path_tag(path), [&](std::uint32_t p) { return path_equals(p, path); });
  if (!slot) return std::nullopt;
  return PositionTable::position_of(*slot);
}

std::optional<std::size_t> EntryCache::find_id(std::int64_t id) const {
  const auto* slot = by_id_.find(id_tag(id), [&](std::uint32_t p) { return this->id(p) == id; });
  if (!slot) return std::nullopt;
  return PositionTable::position_of(*slot);
}

std::uint64_t EntryCache::parent_use_count(std::string_view parent) const {
  const auto folder = find_folder(parent);
  return folder ? folders_[*folder].uses : 0;
}

std::optional<std::uint32_t> EntryCache::find_folder(std::string_view text) const {
  const auto* slot = folder_index_.find(path_tag(text), [&](std::uint32_t f) { return folders_[f].view() == text; });
  if (!slot) return std::nullopt;
  return PositionTable::position_of(*slot);
}

FolderView EntryCache::folder_view(std::uint32_t number) const {
  const Folder& folder = folders_[number];
  FolderView view{folder.view(), folder.summary, folder.grams};
  // The link to the leading folder holds only while that slot keeps the text it had when linked.
  // The text check catches a slot that is free now, the stamp a slot that has since taken another
  // text; in both cases the view falls back to the whole text's grams.
  if (folder.up != kNoFolder && folders_[folder.up].text && folders_[folder.up].stamp == folder.up_stamp) {
    view.up = folder.up;
    view.up_length = folders_[folder.up].size;
    view.tail_summary = folder.tail_summary;
    view.tail_grams = folder.tail_grams;
  }
  return view;
}

// The flag is part of the fingerprint, so the hash is renewed with it. The generation is left to
// the caller, who raises it once for a whole pass with raise_generation.
void EntryCache::set_scanned(std::size_t position, bool scanned) {
  if (scanned == this->scanned(position)) return;
  if (scanned)
    flags_[position] |= kScanned;
  else
    flags_[position] &= static_cast<std::uint8_t>(~kScanned);
  refresh_fingerprint(position);
}

void EntryCache::refresh_fingerprint(std::size_t position) {
  fingerprints_[position] = entry_fingerprint_hash(id(position), name(position), parent(position),
                                                   extension(position), size_of(position), modified(position),
                                                   scanned(position));
}

// Covers begin up to but not including end. Each call writes only its own elements of
// fingerprints_, so threads can run it on separate ranges.
void EntryCache::refresh_fingerprints(std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) refresh_fingerprint(i);
}

void EntryCache::reserve(std::size_t count) {
  name_offsets_.reserve(count);
  name_summaries_.reserve(count);
  name_grams_.reserve(count);
  name_keys_.reserve(count);
  folder_of_.reserve(count);
  extension_of_.reserve(count);
  sizes_.reserve(count);
  modified_.reserve(count);
  ids_.reserve(count);
  flags_.reserve(count);
  fingerprints_.reserve(count);
  by_path_.reserve(count, path_hash_at());
  by_id_.reserve(count, id_hash_at());
}

void EntryCache::begin_bulk_load() {
  // On a cache that already has entries the request is ignored, and upserts keep looking up paths
  // as usual.
  if (!empty()) return;
  bulk_ = true;
  bulk_path_tags_.clear();
  // Takes its room from the name column, so a reserve made before this call also sizes the tags.
  bulk_path_tags_.reserve(name_offsets_.capacity());
  bulk_extension_counts_.clear();
}

void EntryCache::end_bulk_load() {
  if (!bulk_) return;
  bulk_ = false;
  // Each insert lands on a slot no cache line holds yet: asking for the
  // slots some entries ahead lets the memory serve several at once.
  constexpr std::size_t kAhead = 16;
  const std::size_t count = size();
  // Uses insert directly rather than map_id, which is why the ids must be distinct: a repeated id
  // would take two slots.
  const auto build_ids = [&] {
    const auto hash_of = id_hash_at();
    // After this the inserts cannot trigger a rebuild: 1000 entries get at least 1201 slots, and
    // growth would start only above 85 percent full, at 1021 keys.
    by_id_.reserve(count, hash_of);
    for (std::size_t i = 0; i < count; ++i) {
      if (i + kAhead < count) by_id_.prefetch(id_tag(id(i + kAhead)));
      by_id_.insert(id_tag(id(i)), static_cast<std::uint32_t>(i), hash_of);
    }
  };
  // Uses the hashes that cache_upsert stored for each position, so no path has to be joined and
  // hashed again here.
  const auto build_paths = [&] {
    auto hash_of = path_hash_at();
    by_path_.reserve(count, hash_of);
    for (std::size_t i = 0; i < count; ++i) {
      if (i + kAhead < count) by_path_.prefetch(bulk_path_tags_[i + kAhead]);
      by_path_.insert(bulk_path_tags_[i], static_cast<std::uint32_t>(i), hash_of);
    }
  };
  // The two indexes and the entries' hashes share nothing: a large load
  // builds the indexes on two threads, and every thread it may use then
  // hashes its share of the entries.
  const std::size_t threads =
      count >= kParallelIndexEntries ? std::min<std::size_t>(base::usable_cores(), 8) : std::size_t{1};
  // Neighbouring shares meet without gap or overlap, and the last ends at count: 100000 entries on
  // 3 threads split at 33333 and 66666.
  const auto share = [&](std::size_t t) {
    return std::pair{count * t / threads, count * (t + 1) / threads};
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    // The thread number is captured by value because the loop goes on changing it; the rest is
    // captured by reference and has to outlive the join below.
    helpers.emplace_back([&, t] {
      if (t == 1) build_ids();
      const auto [begin, end] = share(t);
      refresh_fingerprints(begin, end);
    });
  }
  // Without helpers nobody else builds the id index, so the calling thread does it before the
  // paths.
  if (threads == 1) build_ids();
  build_paths();
  const auto [begin, end] = share(0);
  refresh_fingerprints(begin, end);
  // The helpers use this call's locals, and a std::thread destroyed while still joinable ends the
  // program.
  for (auto& helper : helpers) helper.join();
  for (std::size_t number = 0; number < bulk_extension_counts_.size(); ++number) {
    // A number can exist with no entry in this load, for instance from entries removed earlier; it
    // must not become a key of extensions_.
    if (bulk_extension_counts_[number] == 0) continue;
    const std::string& extension = extension_texts_[number];
    const auto it = extensions_.find(extension);
    if (it == extensions_.end())
      extensions_.emplace(extension, bulk_extension_counts_[number]);
    else
      it->second += bulk_extension_counts_[number];
  }
  // The map iterates in order, so the list comes out sorted, as the binary searches in
  // count_extension and release_extension require.
  extension_names_.clear();
  extension_names_.reserve(extensions_.size());
  for (const auto& [extension, count] : extensions_) extension_names_.push_back(extension);
  bulk_path_tags_ = {};
  bulk_extension_counts_ = {};
}

void EntryCache::shrink_to_fit() {
  // Compaction comes first so that room taken by names no longer in use is given back too.
  if (dead_name_bytes_ > 0) compact_names();
  // A column within an eighth of its size is left: the copy would cost more.
  const auto trim = [](auto& column) {
    // With 800 elements a capacity of 900 stays, since the spare 100 is not more than 800 / 8; a
    // capacity of 901 is trimmed.
    if (column.capacity() - column.size() > column.size() / 8) column.shrink_to_fit();
  };
  trim(name_offsets_);
  trim(name_summaries_);
  trim(name_grams_);
  trim(name_keys_);
  trim(folder_of_);
  trim(extension_of_);
  trim(sizes_);
  trim(modified_);
  trim(ids_);
  trim(flags_);
  trim(fingerprints_);
  // Here reserve works as a shrink: 1000 entries want 1201 slots, so a table of 1802 slots or more
  // is rebuilt at that size.
  by_path_.reserve(size(), path_hash_at());
  by_id_.reserve(size(), id_hash_at());
}

// Counts capacities rather than sizes, so reserved but unused room is included. The factors are
// the columns' element widths and must follow if a column changes its type.
std::size_t EntryCache::memory_bytes() const {
  std::size_t bytes = names_.memory_bytes() + name_offsets_.capacity() * 4 +
                      name_summaries_.capacity() * 4 + name_grams_.capacity() * 8 + name_keys_.capacity() * 2 +
                      folder_of_.capacity() * 4 + extension_of_.capacity() * 2 + sizes_.capacity() * 4 +
                      modified_.capacity() * 4 + ids_.capacity() * 4 + flags_.capacity() + fingerprints_.capacity() * 8 + by_path_.memory_bytes() +
                      by_id_.memory_bytes();
  for (const auto& folder : folders_)
    if (folder.text) bytes += sizeof(std::string) + 32 + folder.text->capacity();
  bytes += folders_.capacity() * sizeof(Folder) + folder_index_.memory_bytes();
  for (const auto& [position, path] : odd_paths_) bytes += 48 + path.capacity();
  bytes += (wide_modified_.size() + wide_sizes_.size() + wide_ids_.size() + wide_extensions_.size()) * 32;
  return bytes;
}

// Returns the number of the folder with this text and adds one use, whether the folder was found
// or is new; release_folder takes that use back. The previous folder is tried first, then the
// index, and only then is a slot filled.
std::uint32_t EntryCache::intern_folder(std::string_view text, SharedText shared) {
  // The bounds check covers an empty table, and the text check a slot that was released after it
  // was last used.
  if (last_folder_ < folders_.size() && folders_[last_folder_].text && folders_[last_folder_].view() == text) {
    ++folders_[last_folder_].uses;
    return last_folder_;
  }
  if (const auto found = find_folder(text)) {
    ++folders_[*found].uses;
    last_folder_ = *found;
    return *found;
  }
  std::uint32_t number = 0;
  if (!free_folders_.empty()) {
    // A reused slot keeps its number and its old stamp, which is raised further down so that links
    // to its former text stop matching.
    number = free_folders_.back();
    free_folders_.pop_back();
  } else {
    number = static_cast<std::uint32_t>(folders_.size());
    folders_.emplace_back();
  }
  // The nearest leading folder already cached: a pass that knows whether a
  // term is in its text searches only the rest of this one.
  std::uint32_t up = kNoFolder;
  // Shortens the text one component at a time. For "/home/a/b" it looks up "/home/a", then
  // "/home", then "/", and stops at the first one cached; a one-byte text such as "/" is not
  // searched.
  for (std::size_t end = text.size(); end > 1;) {
    const std::size_t slash = text.rfind('/', end - 1);
    if (slash == std::string_view::npos) break;
    const std::string_view leading = text.substr(0, slash == 0 ? 1 : slash);
    if (leading.size() >= text.size()) break;
    if (const auto found = find_folder(leading)) {
      up = *found;
      break;
    }
    end = slash;
  }
  // The reference is taken only here because emplace_back above may have moved the slots.
  Folder& folder = folders_[number];
  // The caller's string is adopted when it holds the same text; otherwise the folder gets its own
  // copy.
  folder.text = shared && *shared == text ? std::move(shared) : std::make_shared<const std::string>(text);
  folder.data = folder.text->data();
  folder.size = static_cast<std::uint32_t>(folder.text->size());
  folder.uses = 1;
  ++folder.stamp;
  const NameGrams grams = folder_grams_of(*folder.text);
  folder.grams = grams.word;
  folder.summary = grams.summary;
  folder.up = up;
  folder.up_stamp = up == kNoFolder ? 0 : folders_[up].stamp;
  // A term of up to 16 bytes that crosses the end of the leading text starts at most 15 bytes
  // before that end. With the 19 bytes of "/home/user/projects" as the leading text, the tail
  // starts at byte 4; a leading text of 15 bytes or fewer puts it at 0.
  const std::size_t tail_from = up == kNoFolder ? 0 : folders_[up].size - std::min<std::size_t>(folders_[up].size, kTailOverlap);
  const NameGrams tail = folder_grams_of(folder.view().substr(tail_from));
  folder.tail_grams = tail.word;
  folder.tail_summary = tail.summary;
  folder_index_.insert(path_tag(text), number, folder_hash_at());
  last_folder_ = number;
  return number;
}

// Takes back one use and frees the slot when the last one goes. A slot that is already free is
// left alone.
void EntryCache::release_folder(std::uint32_t number) {
  Folder& folder = folders_[number];
  if (!folder.text || --folder.uses > 0) return;
  // The index slot goes before the text does, because finding it hashes that text.
  folder_index_.erase(folder_index_.find(path_tag(folder.view()), [&](std::uint32_t f) { return f == number; }),
                      folder_hash_at());
  folder.text.reset();
  // Cleared along with the text, as prefetch_texts and view read this pointer without looking at
  // the shared one.
  folder.data = nullptr;
  folder.size = 0;
  free_folders_.push_back(number);
}

std::optional<std::uint32_t> EntryCache::find_extension_number(std::string_view extension) const {
  const auto it = extension_numbers_.find(extension);
  if (it == extension_numbers_.end()) return std::nullopt;
  return it->second;
}

// Numbers are handed out in order and stay with their text even after the last entry using it is
// gone, so a returning extension gets its old number back.
std::uint32_t EntryCache::number_extension(std::string_view extension) {
  if (const auto it = extension_numbers_.find(extension); it != extension_numbers_.end()) return it->second;
  const auto number = static_cast<std::uint32_t>(extension_texts_.size());
  extension_texts_.emplace_back(extension);
  extension_numbers_.emplace(std::string(extension), number);
  return number;
}

void EntryCache::count_extension(std::string_view extension) {
  const auto it = extensions_.find(extension);
  if (it == extensions_.end()) {
    // The map and the sorted name list gain the key together; lower_bound finds the place that
    // keeps the list in the map's order.
    extensions_.emplace(std::string(extension), 1);
    extension_names_.emplace(std::lower_bound(extension_names_.begin(), extension_names_.end(), extension),
                             extension);
  } else
    ++it->second;
}

std::uint32_t EntryCache::store_name(std::string_view name) {
  // Both conditions must hold: with 3 MiB appended and 1.6 MiB dead the arena is rewritten, while
  // 0.9 MiB dead is left even if it is more than half. A rewrite frees the old blocks, so `name`
  // must not be a view into the arena.
  if (dead_name_bytes_ > kMinDeadNameBytes && dead_name_bytes_ * 2 > names_.size()) compact_names();
  return names_.append_name(name.substr(0, kMaxNameBytes));
}

// The bytes stay in the arena and are only counted as dead, prefix included, until a compaction
// leaves them out.
void EntryCache::drop_name(std::size_t position) { dead_name_bytes_ += NameArena::stored_bytes(name(position).size()); }

void EntryCache::compact_names() {
  NameArena kept;
  // Each name is read through its old offset from the old arena before the offset is replaced. An
  // upsert appends to ids_ after storing the name, so size() covers only entries whose offset is
  // already set.
  for (std::size_t i = 0; i < size(); ++i) name_offsets_[i] = kept.append_name(name(i));
  names_ = std::move(kept);
  dead_name_bytes_ = 0;
}

void EntryCache::set_path_shape(std::size_t position, std::string_view path) {
  const auto key = static_cast<std::uint32_t>(position);
  // The flag is cleared before the comparison, since path_equals would otherwise look in
  // odd_paths_ instead of joining parent and name. Both of those must already be set for this
  // position.
  flags_[position] &= static_cast<std::uint8_t>(~kOddPath);
  if (path_equals(position, path)) {
    odd_paths_.erase(key);
    return;
  }
  // Path "/a//b" with parent "/a" and name "b" would come back as "/a/b", so its exact bytes are
  // kept here. A name that was cut ends up here as well.
  odd_paths_.insert_or_assign(key, std::string(path));
  flags_[position] |= kOddPath;
}

namespace {

// A value in its 32-bit column, or in the side table with the entry's flag.
void store_narrow(std::vector<std::uint32_t>& column, std::unordered_map<std::uint32_t, std::uint64_t>& wide,
                  std::uint8_t& flags, std::uint8_t wide_flag, std::size_t position, std::uint64_t value) {
  const auto key = static_cast<std::uint32_t>(position);
  if (value <= std::numeric_limits<std::uint32_t>::max()) {
    column[position] = static_cast<std::uint32_t>(value);
    // The flag tells whether a side value exists, which spares the usual narrow value a map
    // lookup.
    if (flags & wide_flag) wide.erase(key);
    flags &= static_cast<std::uint8_t>(~wide_flag);
    return;
  }
  // 4294967295 still fits the column; 5000000000 goes to the side table and leaves 0 here, which
  // readers skip because of the flag.
  column[position] = 0;
  wide.insert_or_assign(key, value);
  flags |= wide_flag;
}

}  // namespace

// A missing time is stored as 0; kHasModified, set by the caller, is what separates it from a real
// 0.
void EntryCache::set_modified(std::size_t position, std::optional<std::uint64_t> modified) {
  store_narrow(modified_, wide_modified_, flags_[position], kWideModified, position, modified.value_or(0));
}

void EntryCache::set_size(std::size_t position, std::optional<std::uint64_t> size) {
  store_narrow(sizes_, wide_sizes_, flags_[position], kWideSize, position, size.value_or(0));
}

// A negative id becomes a very large unsigned value and so goes to the side table, from which id()
// casts it back unchanged.
void EntryCache::set_id(std::size_t position, std::int64_t id) {
  store_narrow(ids_, wide_ids_, flags_[position], kWideId, position, static_cast<std::uint64_t>(id));
}

void EntryCache::set_extension_number(std::size_t position, std::uint32_t number) {
  const auto key = static_cast<std::uint32_t>(position);
  // Number 65534 is the last to fit the column, as 65535 itself marks an entry whose number is in
  // wide_extensions_.
  if (number < kWideExtension) {
    if (extension_of_[position] == kWideExtension) wide_extensions_.erase(key);
    extension_of_[position] = static_cast<std::uint16_t>(number);
    return;
  }
  extension_of_[position] = kWideExtension;
  wide_extensions_.insert_or_assign(key, number);
}

// An id has one slot at most. When entries share an id, as rows not yet written do with 0, the
// slot points to the one mapped last.
void EntryCache::map_id(std::int64_t id, std::size_t position) {
  const std::uint32_t tag = id_tag(id);
  if (auto* slot = by_id_.find(tag, [&](std::uint32_t p) { return this->id(p) == id; })) {
    by_id_.set_position(slot, static_cast<std::uint32_t>(position));
    return;
  }
  by_id_.insert(tag, static_cast<std::uint32_t>(position), id_hash_at());
}

// Must run while the column still holds the old id, since the search compares through it. The
// position check keeps the slot when another entry with the same id has taken it over.
void EntryCache::unmap_id(std::int64_t id, std::size_t position) {
  auto* slot = by_id_.find(id_tag(id), [&](std::uint32_t p) { return this->id(p) == id; });
  if (slot && PositionTable::position_of(*slot) == position) by_id_.erase(slot, id_hash_at());
}

void EntryCache::move_entry(std::size_t from, std::size_t to) {
  name_offsets_[to] = name_offsets_[from];
  name_summaries_[to] = name_summaries_[from];
  name_grams_[to] = name_grams_[from];
  name_keys_[to] = name_keys_[from];
  folder_of_[to] = folder_of_[from];
  extension_of_[to] = extension_of_[from];
  sizes_[to] = sizes_[from];
  modified_[to] = modified_[from];
  ids_[to] = ids_[from];
  flags_[to] = flags_[from];
  fingerprints_[to] = fingerprints_[from];
  // What sits beside the columns is copied to the new position; the old one
  // still reads whole until pop_entry drops it.
  const auto follow = [&](auto& side) {
    const auto found = side.find(static_cast<std::uint32_t>(from));
    if (found == side.end()) {
      // The entry being replaced may have had a side value that the moved one lacks; left behind,
      // it would stay under a position it no longer describes.
      side.erase(static_cast<std::uint32_t>(to));
      return;
    }
    auto value = found->second;
    side.insert_or_assign(static_cast<std::uint32_t>(to), std::move(value));
  };
  follow(odd_paths_);
  follow(wide_modified_);
  follow(wide_sizes_);
  follow(wide_ids_);
  follow(wide_extensions_);
}

void EntryCache::pop_entry() {
  // Taken before the pops, because size() is the length of ids_ and changes with them.
  const auto last = static_cast<std::uint32_t>(size() - 1);
  odd_paths_.erase(last);
  wide_modified_.erase(last);
  wide_sizes_.erase(last);
  wide_ids_.erase(last);
  wide_extensions_.erase(last);
  name_offsets_.pop_back();
  name_summaries_.pop_back();
  name_grams_.pop_back();
  name_keys_.pop_back();
  folder_of_.pop_back();
  extension_of_.pop_back();
  sizes_.pop_back();
  modified_.pop_back();
  ids_.pop_back();
  flags_.pop_back();
  fingerprints_.pop_back();
}

SharedText intern_parent(EntryCache& cache, SharedText parent) {
  const std::string_view text = parent ? std::string_view(*parent) : std::string_view{};
  // The copy keeps the text readable whatever happens to `parent` once it is moved from. A null
  // parent counts as the empty text.
  const std::string copy(text);
  return cache.folders_[cache.intern_folder(copy, std::move(parent))].text;
}

void release_extension(EntryCache& cache, std::string_view extension) {
  const auto it = cache.extensions_.find(extension);
  if (it == cache.extensions_.end()) return;
  if (--it->second > 0) return;
  // `extension` is used again after this, so it must not be a view of the map's own key.
  cache.extensions_.erase(it);
  auto& names = cache.extension_names_;
  names.erase(std::lower_bound(names.begin(), names.end(), extension));
}

// Looks the path up, then returns on an equal entry, updates a differing one in place, or appends
// a new one at the end. Only the last two raise the generation.
void cache_upsert(EntryCache& cache, const EntryFields& fields) {
  const std::uint32_t tag = path_tag(fields.path);
  const std::uint8_t flags = static_cast<std::uint8_t>((fields.size ? EntryCache::kHasSize : 0) |
                                                       (fields.modified ? EntryCache::kHasModified : 0) |
                                                       (fields.scanned ? EntryCache::kScanned : 0));
  const std::string_view name = fields.name.substr(0, kMaxNameBytes);
  // During a bulk load by_path_ is not filled yet, so every call appends; a repeated path would
  // become a second entry.
  auto* found = cache.bulk_ ? nullptr
                            : cache.by_path_.find(tag, [&](std::uint32_t p) { return cache.path_equals(p, fields.path); });
  if (found) {
    const std::size_t j = PositionTable::position_of(*found);
    const bool same_name = cache.name(j) == name;
    const bool same_parent = cache.parent(j) == fields.parent;
    if (cache.id(j) == fields.id && same_name && same_parent && cache.extension(j) == fields.extension &&
        cache.size_of(j) == fields.size && cache.modified(j) == fields.modified &&
        cache.scanned(j) == fields.scanned)
      return;
    if (!same_parent) {
      // The new folder is taken before the old one is given up, so the old one can still serve as
      // its leading folder.
      const std::uint32_t folder = cache.intern_folder(fields.parent, nullptr);
      cache.release_folder(cache.folder_of_[j]);
      cache.folder_of_[j] = folder;
    }
    if (cache.extension(j) != fields.extension) {
      release_extension(cache, cache.extension(j));
      cache.count_extension(fields.extension);
      cache.set_extension_number(j, cache.number_extension(fields.extension));
    }
    if (!same_name) {
      // Measured before the offset changes, as the old name cannot be reached afterwards.
      const std::size_t old_bytes = NameArena::stored_bytes(cache.name(j).size());
      cache.name_offsets_[j] = cache.store_name(name);
      const NameGrams grams = name_grams_of(name);
      cache.name_summaries_[j] = grams.summary;
      cache.name_grams_[j] = grams.word;
      cache.name_keys_[j] = name_key_of(name);
      // Added only after store_name: a compaction in there resets the count to 0 but still copies
      // the old name, which becomes dead just now.
      cache.dead_name_bytes_ += old_bytes;
    }
    // The order matters: the old id's slot is found through the column, so it goes before the
    // column changes, and the new id is mapped after.
    cache.unmap_id(cache.id(j), j);
    cache.set_id(j, fields.id);
    cache.map_id(fields.id, j);
    // The wide and odd-path bits describe what the side tables hold now. Dropping them would hide
    // the id just stored and keep the setters below from erasing outdated wide values.
    cache.flags_[j] = static_cast<std::uint8_t>(
        flags | (cache.flags_[j] & (EntryCache::kOddPath | EntryCache::kWideModified | EntryCache::kWideSize |
                                         EntryCache::kWideId)));
    cache.set_modified(j, fields.modified);
    cache.set_size(j, fields.size);
    if (!same_name || !same_parent) cache.set_path_shape(j, fields.path);
    cache.refresh_fingerprint(j);
    ++cache.generation_;
    return;
  }
  // The new entry's index in every column; size() does not move until ids_ is appended to further
  // down.
  const std::size_t position = cache.size();
  cache.folder_of_.push_back(cache.intern_folder(fields.parent, nullptr));
  const std::uint32_t extension = cache.number_extension(fields.extension);
  // A placeholder below kWideExtension, so that set_extension_number does not try to erase an
  // earlier wide number.
  cache.extension_of_.push_back(0);
  cache.set_extension_number(position, extension);
  if (cache.bulk_) {
    if (cache.bulk_extension_counts_.size() <= extension) cache.bulk_extension_counts_.resize(extension + 1);
    ++cache.bulk_extension_counts_[extension];
  } else {
    cache.count_extension(fields.extension);
  }
  cache.name_offsets_.push_back(cache.store_name(name));
  const NameGrams grams = name_grams_of(name);
  cache.name_summaries_.push_back(grams.summary);
  cache.name_grams_.push_back(grams.word);
  cache.name_keys_.push_back(name_key_of(name));
  cache.sizes_.push_back(0);
  cache.modified_.push_back(0);
  cache.ids_.push_back(0);
  // The flags go in before the setters, which add or clear the wide bits in them.
  cache.flags_.push_back(flags);
  cache.fingerprints_.push_back(0);
  cache.set_modified(position, fields.modified);
  cache.set_size(position, fields.size);
  cache.set_id(position, fields.id);
  cache.set_path_shape(position, fields.path);
  // A bulk load hashes its entries when it ends, on the threads it has.
  if (!cache.bulk_) cache.refresh_fingerprint(position);
  if (cache.bulk_) {
    cache.bulk_path_tags_.push_back(tag);
  } else {
    cache.by_path_.insert(tag, static_cast<std::uint32_t>(position), cache.path_hash_at());
    cache.map_id(fields.id, position);
  }
  ++cache.generation_;
}

void cache_upsert(EntryCache& cache, const IndexEntry& entry) {
  // A null path or parent is passed on as empty text.
  cache_upsert(cache, EntryFields{entry.path ? std::string_view(*entry.path) : std::string_view{}, entry.name,
                                  entry.parent ? std::string_view(*entry.parent) : std::string_view{},
                                  entry.extension, entry.size, entry.modified, entry.id, entry.scanned});
}

bool cache_remove_path(EntryCache& cache, std::string_view path) {
  auto* found = cache.by_path_.find(path_tag(path), [&](std::uint32_t p) { return cache.path_equals(p, path); });
  if (!found) return false;
  const std::size_t position = PositionTable::position_of(*found);
  // Erasing shifts later slots and hashes their paths from the columns, so it happens while every
  // entry is still in its place.
  cache.by_path_.erase(found, cache.path_hash_at());
  ++cache.generation_;
  // The folder, extension, name and id are released while the columns still describe the removed
  // entry; move_entry overwrites them.
  cache.release_folder(cache.folder_of_[position]);
  release_extension(cache, cache.extension(position));
  cache.drop_name(position);
  cache.unmap_id(cache.id(position), position);
  const std::size_t last = cache.size() - 1;
  if (position != last) {
    const std::string moved_path = cache.path(last);
    // Comparing positions is enough here, since the last entry's slot is the one that holds
    // `last`. Removing position 1 of 5 turns that slot's 4 into 1.
    auto* slot = cache.by_path_.find(path_tag(moved_path), [&](std::uint32_t p) { return p == last; });
    if (slot) cache.by_path_.set_position(slot, static_cast<std::uint32_t>(position));
    cache.move_entry(last, position);
    // Finds the id's slot through the old last position, which is still readable, and points it to
    // the new one; pop_entry must therefore come after.
    cache.map_id(cache.id(position), position);
  }
  cache.pop_entry();
  if (cache.empty()) {
    // With no entry left no offset refers to the arena, so its blocks are freed at once instead of
    // waiting for a compaction.
    cache.names_ = NameArena();
    cache.dead_name_bytes_ = 0;
  }
  return true;
}

std::optional<IndexEntry> make_index_entry(std::string path, std::optional<std::uint64_t> size,
                                           std::optional<std::uint64_t> modified, std::int64_t id, bool scanned) {
  const auto name = os::path_file_name(path);
  const auto parent = os::path_parent(path);
  if (!name || !parent) return std::nullopt;
  IndexEntry entry;
  entry.size = size;
  entry.modified = modified;
  // Name and parent become display text while the path keeps its exact bytes, so joining them may
  // not give the path back; set_path_shape handles that.
  entry.name = os::path_display_text(*name);
  entry.extension = file_extension_lower(entry.name);
  entry.parent = std::make_shared<const std::string>(os::path_display_text(*parent));
  // The path is moved from last, after the name and parent found in it have been turned into texts
  // of their own.
  entry.path = std::make_shared<const std::string>(std::move(path));
  entry.id = id;
  entry.scanned = scanned;
  return entry;
}

}  // namespace native_runtime::file_search
