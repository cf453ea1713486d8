#pragma once
// What a rule may act on: the candidate files of its input folder (one
// level, without hidden, temporary and unfinished files, links, folders,
// empty or very large files and types its action cannot take), each with a
// stamp of its size and last-write time; and which of them are ready: new or
// changed since their handled version, and seen unchanged on two passes.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "native_runtime/workbench/folders/rules.h"
#include "os/env.h"
#include "storage/connection.h"

namespace native_runtime::workbench::folders {

inline constexpr std::size_t kMaxListedEntries = 5000;
inline constexpr std::uint64_t kMaxListedBytes = 209'715'200;

struct ListedFile {
  std::string path;
  std::string stamp;
  friend bool operator==(const ListedFile&, const ListedFile&) = default;
};

struct FolderListing {
  std::vector<ListedFile> entries;  // in the folder's own order
  bool truncated = false;           // more than 5000 entries: unusable
};

struct PendingFile {
  std::string stamp;
  std::uint8_t sightings = 0;
};
// Keyed by (rule id, path); owned by the task engine.
using PendingFiles = std::map<std::pair<std::string, std::string>, PendingFile>;

// "size:mtime_ms" in plain decimals.
std::string file_stamp(const os::FileInfo& info);

// The candidates of a normalised rule's input folder, or the system's error
// text when it cannot be listed.
base::Result<FolderListing> scan_rule_folder(const Rule& rule);

// The listed files that are ready, in listing order; updates `pending` (also
// when a lookup fails part-way, which answers SQLite's message).
base::Result<std::vector<ListedFile>> select_ready_files(storage::Connection& db, const std::string& rule_id,
                                                         const std::vector<ListedFile>& entries, PendingFiles& pending);

}  // namespace native_runtime::workbench::folders
