/*
 * Holds separate helpers for file search, matting models, translation and folder lookup. The
 * search part decodes scope roots into comparison keys, prunes path lists and decides whether a
 * worker's row belongs to a scan; path comparisons there follow the caller's PathStyle. The model
 * listing and the folder search read the disk, while the rest works on its arguments alone.
 */
#include "payload/collection_routines.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "base/strings.h"
#include "base/utf8.h"
#include "payload/shared_routines.h"

namespace payload {
namespace {

// An even count, room for 32767 UTF-16 units of two bytes.
constexpr std::size_t kScopeEntryMaxBytes = 65534;

// Kana and Hangul lie outside both ranges and do not count as Han.
bool is_han(char32_t c) { return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0x20000 && c <= 0x3134F); }

bool not_excluded(std::string_view row_path, const WorkerRowFilter& filter) {
  if (!filter.excluded || filter.excluded->empty()) return true;
  return !filter.excluded->contains(row_path);
}

}  // namespace

// One bad entry fails the whole call, so a caller gets keys for all entries, in their order, or an
// error. The size is tested before the parity: an oversized odd entry reports scope-policy, a
// 3-byte one reports cache.
base::Result<std::vector<std::string>> decode_scope_root_entries(std::span<const std::string> entries,
                                                                 PathStyle style) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries) {
    if (entry.empty() || entry.size() > kScopeEntryMaxBytes) return base::fail("file-search:scope-policy");
    if (entry.size() % 2 != 0) return base::fail("file-search:cache");
    const std::string path = base::path_from_utf16(utf16_from_bytes(entry));
    // Relative paths and paths with a parent part are refused before a key is made from them.
    if (!path_is_absolute(path, style) || path_has_parent_part(path, style))
      return base::fail("file-search:scope-policy");
    keys.push_back(path_compare_key(path, style));
  }
  return keys;
}

void retain_paths_not_listed(std::vector<std::string>& paths, std::span<const std::string> listed, PathStyle style) {
  // A shortcut: with nothing listed, no path could match.
  if (listed.empty()) return;
  std::erase_if(paths, [&](const std::string& path) {
    for (const auto& other : listed)
      if (paths_equal(path, other, style)) return true;
    return false;
  });
}

void retain_paths_not_equal(std::vector<std::string>& paths, std::string_view path, PathStyle style) {
  std::erase_if(paths, [&](const std::string& p) { return paths_equal(p, path, style); });
}

bool worker_row_under_root(std::string_view row_path, const WorkerRowFilter& filter) {
  if (!path_starts_with(row_path, filter.scan_root, filter.style)) return false;
  return not_excluded(row_path, filter);
}

// Stricter than worker_row_under_root: the row and the scan root must also share a configured
// root, or both lie outside all of them.
bool worker_row_in_root(std::string_view row_path, const WorkerRowFilter& filter) {
  if (!path_starts_with(row_path, filter.scan_root, filter.style)) return false;
  const auto row_root = path_is_within_roots(filter.configured_roots, row_path, filter.style);
  const auto scan_root = path_is_within_roots(filter.configured_roots, filter.scan_root, filter.style);
  // Once both agree on having a value, testing row_root is enough to dereference scan_root below.
  if (row_root.has_value() != scan_root.has_value()) return false;
  // Compares the roots themselves, not their positions, so a root configured twice still matches.
  if (row_root && filter.configured_roots[*row_root] != filter.configured_roots[*scan_root]) return false;
  return not_excluded(row_path, filter);
}

base::Result<std::vector<MattingModelListing>> list_matting_model_entries(
    std::span<const MattingCatalogueEntry> catalogue, const base::Result<std::filesystem::path>& models_folder,
    const std::optional<std::string>& current_model) {
  std::vector<MattingModelListing> listing;
  listing.reserve(catalogue.size());
  for (const auto& entry : catalogue) {
    // Tested inside the loop, so an empty catalogue gives an empty listing even when the folder is
    // an error.
    if (!models_folder) return base::fail(models_folder.error());
    const std::filesystem::path file = *models_folder / entry.file_name;
    bool installed = false;
    struct stat st {};
    // lstat does not follow links, so a symbolic link is not a regular file here and counts as not
    // installed. A file of another size, such as a partial one, does too. ENOENT is an ordinary
    // "not installed"; any other error ends the listing.
    if (::lstat(file.c_str(), &st) == 0) {
      installed = S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == entry.bytes;
    } else if (errno != ENOENT) {
      return base::fail("matting:model-stat-failed:" + base::last_os_error_text());
    }
    listing.push_back(MattingModelListing{entry.id, entry.display_name, entry.note, entry.bytes, installed,
                                          current_model.has_value() && *current_model == entry.id});
  }
  return listing;
}

bool text_in_target_language(std::string_view text, std::string_view target) {
  std::size_t han = 0;
  std::size_t ascii_letters = 0;
  // next_code_point moves i forward, so the loop has no step of its own.
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = base::next_code_point(text, i);
    if (is_han(c))
      ++han;
    else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      ++ascii_letters;
  }
  // Text with neither Han nor ASCII letters, such as "123", passes for every target.
  if (target == "en") return han == 0;
  // For other targets, one Han character outweighs two ASCII letters: 2 Han with 4 letters pass (4
  // >= 4), with 5 they do not.
  if (han > 0 && 2 * han >= ascii_letters) return true;
  return han == 0 && ascii_letters == 0;
}

// Returns ascending indexes into `texts`, not copies, so results can be put back in place.
std::vector<std::size_t> select_texts_to_translate(std::span<const std::string> texts, std::string_view target) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (!text_in_target_language(texts[i], target)) positions.push_back(i);
  return positions;
}

std::vector<std::filesystem::path> prefixed_folder_candidates(const std::filesystem::path& folder,
                                                              std::string_view prefix,
                                                              const std::filesystem::path& tail,
                                                              std::size_t max_count) {
  std::vector<std::filesystem::path> candidates;
  if (max_count == 0) return candidates;
  // The directory closes on every return; unique_ptr skips closedir when opendir gave null.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return candidates;
  // Entries come in directory order, unsorted, so when more than max_count match, that order
  // decides which are kept.
  while (candidates.size() < max_count) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;  // the end, or an unreadable entry: the listing stops either way
    const std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    // Only the name is lowered, so `prefix` must already be lower case to match letters. The path
    // below uses the raw bytes, because the lowered, lossy name may not exist on disk.
    const std::string name = base::ascii_lower(base::utf8_lossy(raw));
    if (!name.starts_with(prefix)) continue;
    // Whether the tail exists below the folder is not checked: these are candidates.
    candidates.push_back(folder / std::filesystem::path(std::string(raw)) / tail);
  }
  return candidates;
}

}  // namespace payload
