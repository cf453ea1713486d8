/*
 * Decides which files a rule acts on, in two stages. scan_rule_folder reads the folder once and
 * keeps the candidates with a stamp each; select_ready_files compares those stamps with
 * folder_seen and with the caller's pending map, which carries the sightings from one pass to the
 * next. The second stage needs a complete listing, since a pending file that is not listed is
 * dropped.
 */
#include "native_runtime/workbench/folders/listing.h"

#include <algorithm>
#include <array>
#include <set>

#include "base/strings.h"
#include "base/unicode_text.h"
#include "base/utf8.h"
#include "native_runtime/workbench/database.h"
#include "os/dir_handle.h"
#include "storage/queries.h"

namespace native_runtime::workbench::folders {
namespace {

// Downloads and editors still writing, after full lower-casing.
constexpr std::array<std::string_view, 4> kUnfinishedSuffixes = {".tmp", ".part", ".crdownload", ".download"};
constexpr std::array<std::string_view, 4> kCompressible = {"png", "jpg", "jpeg", "webp"};
constexpr std::array<std::string_view, 6> kConvertible = {"png", "jpg", "jpeg", "webp", "bmp", "gif"};

constexpr std::string_view kSeenStamp = "SELECT stamp FROM folder_seen WHERE rule=?1 AND path=?2";
constexpr std::uint8_t kReadyAt = 2;

bool unfinished(std::string_view name) {
  const std::string lower = base::unicode_lower(name);
  return std::any_of(kUnfinishedSuffixes.begin(), kUnfinishedSuffixes.end(),
                     [&](std::string_view suffix) { return lower.ends_with(suffix); });
}

// Takes what follows the last dot, so "photo.JPG" gives "jpg" and "a.tar.gz" gives "gz". No dot, a
// final dot or invalid UTF-8 gives an empty text, which no image action accepts.
std::string extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view extension = name.substr(dot + 1);
  if (!base::is_valid_utf8(extension)) return {};
  return base::ascii_lower(extension);
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

bool takes(std::string_view action, const std::string& extension) {
  if (action == kArchiveCopy) return true;
  if (action == kImageCompress) return one_of(kCompressible, extension);
  return one_of(kConvertible, extension);
}

}  // namespace

// A change is noticed only through the size or the last-write time: 10 bytes written at 1500 ms
// give "10:1500".
std::string file_stamp(const os::FileInfo& info) {
  return std::to_string(info.size) + ":" + std::to_string(modified_millis(info));
}

base::Result<FolderListing> scan_rule_folder(const Rule& rule) {
  auto folder = os::DirHandle::open_path(rule.input);
  if (!folder) return base::fail(folder.error().text());
  os::EntryReader reader;
  if (auto started = reader.start(*folder); !started) return base::fail(started.error().text());
  FolderListing listing;
  std::size_t counted = 0;
  while (true) {
    auto entry = reader.next();
    if (!entry) return base::fail(entry.error().text());
    if (!*entry) break;
    // Counts raw entries before any filter, so hidden files and subfolders use up the limit too.
    // Exactly 5000 pass; the 5001st marks the listing as truncated, and callers then discard it.
    if (++counted > kMaxListedEntries) {
      listing.truncated = true;
      break;
    }
    const std::string name((*entry)->name);
    // Name checks come first, which saves a stat call for entries that are ruled out anyway.
    if (name.front() == '.' || name.front() == '~' || unfinished(name)) continue;
    auto info = folder->stat_entry(name);
    // An entry that vanished since it was read is skipped and does not fail the scan.
    if (!info || info->kind != os::FileKind::Regular) continue;
    if (info->size == 0 || info->size > kMaxListedBytes) continue;
    if (!takes(rule.action, extension_of(name))) continue;
    std::string path = rule.input;
    // The root folder already ends in a slash, so "/" and "a" give "/a", not "//a".
    if (path.empty() || path.back() != '/') path += '/';
    path += base::utf8_lossy(name);
    listing.entries.push_back(ListedFile{std::move(path), file_stamp(*info)});
  }
  return listing;
}

base::Result<std::vector<ListedFile>> select_ready_files(storage::Connection& db, const std::string& rule_id,
                                                         const std::vector<ListedFile>& entries, PendingFiles& pending) {
  std::set<std::string_view> listed;
  for (const auto& entry : entries) listed.insert(entry.path);
  for (auto it = pending.begin(); it != pending.end();) {
    // Other rules share this map, so only this rule's vanished files are removed.
    if (it->first.first == rule_id && !listed.contains(it->first.second))
      it = pending.erase(it);
    else
      ++it;
  }
  std::vector<ListedFile> ready;
  for (const auto& entry : entries) {
    const storage::Value values[] = {rule_id, entry.path};
    auto statement = storage::bound_statement(db, kSeenStamp, values);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // This version was already handled, whether it succeeded, failed or was part of the baseline.
    if (*row && statement->column_bytes(0) == entry.stamp) continue;
    auto [it, added] = pending.try_emplace({rule_id, entry.path}, PendingFile{entry.stamp, 1});
    if (added) continue;
    PendingFile& file = it->second;
    // A changed stamp restarts at 0, not 1, so two more unchanged passes are needed. New on pass 1
    // and unchanged on pass 2 is ready on pass 2; changed on pass 2 instead, it is ready on pass 4
    // at the earliest.
    if (file.stamp != entry.stamp) {
      file.stamp = entry.stamp;
      file.sightings = 0;
      continue;
    }
    // Stops at 255, where the 8-bit count would wrap to 0 and make a file that has long been
    // waiting unready.
    if (file.sightings < 255) ++file.sightings;
    if (file.sightings >= kReadyAt) ready.push_back(entry);
  }
  return ready;
}

}  // namespace native_runtime::workbench::folders
