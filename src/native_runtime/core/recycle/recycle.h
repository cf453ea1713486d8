#pragma once
// Files the user chose to remove go to the desktop's Trash, never straight
// to deletion: one at a time through os/trash, each checked right before it
// moves, and a file that could not be moved stays where it is. The texts
// are the ones the pages know ("Windows did not move the file to the Recycle
// Bin", ...), kept word for word.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/scan_sessions/scan_sessions.h"
#include "os/dir_handle.h"
#include "os/trash.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace native_runtime::core::recycle {

inline constexpr std::string_view kNotQueued = "File was not queued";
inline constexpr std::string_view kCannotQueue = "Cannot queue file: ";
inline constexpr std::string_view kApiFailed = "Windows Recycle Bin API failed: ";
inline constexpr std::string_view kNotMoved = "Windows did not move the file to the Recycle Bin";
inline constexpr std::string_view kStillExists =
    "Windows reported success, but the file still exists. It may be in use or blocked by permissions.";
inline constexpr std::string_view kNoRecycleResult = "No recycle result";
inline constexpr std::string_view kTooManyFiles = "Select at most 200 files per operation";
inline constexpr std::string_view kScopeRequired = "A scan scope is required";
inline constexpr std::string_view kInvalidScope = "Invalid scan scope";
inline constexpr std::string_view kScopeAccess = "Cannot access scan scope: ";
inline constexpr std::string_view kScopeNotFolder = "Scan scope must be a folder";
inline constexpr std::size_t kMaxPathsPerRequest = 200;

struct RecycleItemResult {
  std::string path;
  bool ok = false;
  std::optional<std::string> error;
  bool operator==(const RecycleItemResult&) const = default;
};

struct RecycleMoveResult {
  std::uint64_t requested = 0;
  std::uint64_t moved = 0;
  std::uint64_t failed = 0;
  std::uint64_t freed_bytes = 0;
  std::vector<RecycleItemResult> items;
};

// An errno as the pages' error code: 0x80070000 plus its low 16 bits, as
// "0x" and eight upper-case hexadecimal digits.
std::string error_code_text(int code);

// The check a path passes right before its move: the stamp the move must
// find, or the text that refuses it.
using RecycleCheck = std::function<base::Result<os::FileStamp>(const std::string& path)>;
// The move itself; os::move_to_trash for the user's Trash.
using TrashMove = std::function<std::expected<os::TrashedFile, os::TrashError>(const std::string& path,
                                                                              const os::FileStamp& stamp)>;
TrashMove user_trash_move(os::Env& env);

// One outcome per path, in order: success, or the text why the path stays.
std::vector<base::Status> recycle_paths_with_shell(os::Env& env, std::span<const std::string> paths,
                                                   const RecycleCheck& check, const TrashMove& move);

// The failed outcomes tried once more, each alone, when the path can still
// be read and passes the check again; the second outcome replaces the first.
std::vector<base::Status> retry_failed_recycle_items(os::Env& env, std::span<const std::string> paths,
                                                     std::vector<base::Status> outcomes, const RecycleCheck& check,
                                                     const TrashMove& move);

// The files of a scan to the Trash: each within the scan root and verified
// against the session (a required part: no road moves a file without a
// complete, live session), moved and confirmed gone.
base::Result<RecycleMoveResult> recycle_files_in_scope(os::Env& env, std::span<const std::string> paths,
                                                       std::optional<std::string_view> scan_root,
                                                       scan_sessions::ScanSession& session, const TrashMove& move);

}  // namespace native_runtime::core::recycle

template <>
struct payload::RecordTraits<native_runtime::core::recycle::RecycleItemResult> {
  using Item = native_runtime::core::recycle::RecycleItemResult;
  static constexpr std::string_view name = "RecycleItemResult";
  static constexpr auto fields =
      std::tuple{payload::field("path", &Item::path), payload::field("ok", &Item::ok), payload::field("error", &Item::error)};
};

template <>
struct payload::RecordTraits<native_runtime::core::recycle::RecycleMoveResult> {
  using Result = native_runtime::core::recycle::RecycleMoveResult;
  static constexpr std::string_view name = "RecycleMoveResult";
  static constexpr auto fields =
      std::tuple{payload::field("requested", &Result::requested), payload::field("moved", &Result::moved),
                 payload::field("failed", &Result::failed), payload::field("freed_bytes", &Result::freed_bytes),
                 payload::field("items", &Result::items)};
};
