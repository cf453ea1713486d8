#include "native_runtime/file_search/index/entry_cache.h"

#include "native_runtime/file_search/index/path_codec.h"
#include "native_runtime/file_search/query/query_records.h"

namespace native_runtime::file_search {
namespace {

bool same_text(const SharedText& a, const SharedText& b) { return a == b || *a == *b; }

bool same_entry(const IndexEntry& cached, const IndexEntry& fresh) {
  return cached.id == fresh.id && cached.name == fresh.name && same_text(cached.parent, fresh.parent) &&
         cached.extension == fresh.extension && cached.size == fresh.size && cached.modified == fresh.modified &&
         cached.scanned == fresh.scanned;
}

}  // namespace

std::optional<std::size_t> EntryCache::find_path(std::string_view path) const {
  const auto it = by_path_.find(path);
  if (it == by_path_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::size_t> EntryCache::find_id(std::int64_t id) const {
  const auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t EntryCache::parent_use_count(std::string_view parent) const {
  const auto it = parents_.find(parent);
  return it == parents_.end() ? 0 : it->second.uses;
}

void EntryCache::count_extension(const std::string& extension) {
  const auto it = extensions_.find(extension);
  if (it == extensions_.end())
    extensions_.emplace(extension, 1);
  else
    ++it->second;
}

void EntryCache::release_parent(const SharedText& parent) {
  const auto it = parents_.find(std::string_view(*parent));
  if (it == parents_.end()) return;
  if (--it->second.uses == 0) parents_.erase(it);
}

SharedText intern_parent(EntryCache& cache, SharedText parent) {
  auto it = cache.parents_.find(std::string_view(*parent));
  if (it == cache.parents_.end()) {
    const std::string_view key(*parent);
    it = cache.parents_.emplace(key, EntryCache::ParentUse{std::move(parent), 0}).first;
  }
  ++it->second.uses;
  return it->second.text;
}

void release_extension(EntryCache& cache, std::string_view extension) {
  const auto it = cache.extensions_.find(extension);
  if (it == cache.extensions_.end()) return;
  if (--it->second == 0) cache.extensions_.erase(it);
}

void cache_upsert(EntryCache& cache, IndexEntry entry) {
  if (!entry.parent) entry.parent = std::make_shared<const std::string>();
  const auto found = cache.by_path_.find(std::string_view(*entry.path));
  if (found != cache.by_path_.end()) {
    const std::size_t position = found->second;
    IndexEntry& cached = cache.entries_[position];
    if (same_entry(cached, entry)) return;
    if (!same_text(cached.parent, entry.parent)) {
      entry.parent = intern_parent(cache, std::move(entry.parent));
      cache.release_parent(cached.parent);
    } else {
      entry.parent = cached.parent;
    }
    if (cached.extension != entry.extension) {
      release_extension(cache, cached.extension);
      cache.count_extension(entry.extension);
    }
    entry.path = cached.path;
    if (const auto id = cache.by_id_.find(cached.id); id != cache.by_id_.end() && id->second == position)
      cache.by_id_.erase(id);
    cache.by_id_[entry.id] = position;
    cached = std::move(entry);
    ++cache.generation_;
    return;
  }
  entry.parent = intern_parent(cache, std::move(entry.parent));
  cache.count_extension(entry.extension);
  const std::size_t position = cache.entries_.size();
  cache.by_path_.emplace(std::string_view(*entry.path), position);
  cache.by_id_[entry.id] = position;
  cache.entries_.push_back(std::move(entry));
  ++cache.generation_;
}

bool cache_remove_path(EntryCache& cache, std::string_view path) {
  const auto found = cache.by_path_.find(path);
  if (found == cache.by_path_.end()) return false;
  const std::size_t position = found->second;
  cache.by_path_.erase(found);
  ++cache.generation_;
  IndexEntry removed = std::move(cache.entries_[position]);
  const std::size_t last = cache.entries_.size() - 1;
  if (position != last) cache.entries_[position] = std::move(cache.entries_[last]);
  cache.entries_.pop_back();
  if (!cache.parents_.empty()) cache.release_parent(removed.parent);
  release_extension(cache, removed.extension);
  if (const auto id = cache.by_id_.find(removed.id); id != cache.by_id_.end() && id->second == position)
    cache.by_id_.erase(id);
  if (position != last) {
    const IndexEntry& moved = cache.entries_[position];
    cache.by_path_[std::string_view(*moved.path)] = position;
    cache.by_id_[moved.id] = position;
  }
  return true;
}

std::optional<IndexEntry> make_index_entry(std::string path, std::optional<std::uint64_t> size,
                                           std::optional<std::uint64_t> modified, std::int64_t id, bool scanned) {
  const auto name = path_file_name(path);
  const auto parent = path_parent(path);
  if (!name || !parent) return std::nullopt;
  IndexEntry entry;
  entry.size = size;
  entry.modified = modified;
  entry.name = path_display_text(*name);
  entry.extension = file_extension_lower(entry.name);
  entry.parent = std::make_shared<const std::string>(path_display_text(*parent));
  entry.path = std::make_shared<const std::string>(std::move(path));
  entry.id = id;
  entry.scanned = scanned;
  return entry;
}

}  // namespace native_runtime::file_search
