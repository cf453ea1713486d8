#pragma once
// The journal request on the service's side: the changes of one NTFS volume
// since a checkpoint, read from its change journal in two passes (the folder
// history first, then every change as a path with live metadata), or a
// Rescan when the journal cannot tell them completely and safely.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/result.h"
#include "native_runtime/file_search/accelerator/scope.h"
#include "native_runtime/file_search/accelerator/server.h"

namespace native_runtime::file_search::accelerator {

inline constexpr std::size_t kMaxHistoryFolders = 100000;
inline constexpr std::size_t kMaxHistoryCost = 33554432;
inline constexpr std::size_t kMaxResolvedNames = 256;
inline constexpr std::string_view kJournalError = "file-search:journal";

struct HistoryFolder {
  std::u16string name;
  std::uint64_t parent = 0;
  bool reparse = false;
};

// The folders that changed in the range, by full file reference, with their
// latest name and parent; bounded in count and in size.
class DirectoryHistory {
 public:
  // False when a limit is reached or the name is unusable (the pass stops).
  bool record(std::uint64_t reference, std::u16string_view name, std::uint64_t parent, std::uint32_t attributes);
  const HistoryFolder* find(std::uint64_t reference) const;
  bool empty() const { return folders_.empty(); }
  std::size_t size() const { return folders_.size(); }

 private:
  std::unordered_map<std::uint64_t, HistoryFolder> folders_;
  std::size_t cost_ = 0;
};

// The live path of a file reference on the volume: its records followed up
// to the root through the first name of each (sequence numbers checked, at
// most 512 levels, no reparse record but a cloud-placeholder folder), below
// the mount point, and present there. "file-search:journal".
base::Result<std::string> path_from_file_id(const std::string& source, const std::string& mount_point,
                                            std::uint64_t reference);

// A folder's path: live when it still exists, else through the history's
// names up to a live ancestor (256 names at most, 32700 units at most).
// "file-search:journal".
base::Result<std::string> resolve_journal_paths(const DirectoryHistory& history, const std::string& source,
                                                const std::string& mount_point, std::uint64_t reference);

// Done or Rescan after both passes, or: "file-search:volume",
// "file-search:cancelled", or the pipe's error. A volume mounted read-write
// answers Rescan "journal-unavailable": the Linux drivers write no journal.
base::Status accelerator_read_journal(ServerConnection& connection, const ServerScope& scope,
                                      std::uint64_t journal_id, std::int64_t usn);

}  // namespace native_runtime::file_search::accelerator
