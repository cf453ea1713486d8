#pragma once
// Moving the chosen copies of a finished scan to the Trash. Right before a
// copy goes, it and the file kept in its place are checked against the
// scan's registration once more and compared byte for byte; verified copies
// go in batches of up to 32, and the stored groups shrink by what moved.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/recycle/recycle.h"
#include "native_runtime/duplicate_files/registry.h"
#include "payload/file_tool_records.h"
#include "payload/record.h"

namespace native_runtime::duplicate_files {

using core::recycle::RecycleItemResult;
using payload::DuplicateRemoval;

inline constexpr std::string_view kCleanupRunning = "Cleanup already running";
inline constexpr std::string_view kRepeatedGroup = "Repeated duplicate group";
inline constexpr std::string_view kUnknownGroup = "Unknown duplicate group";
inline constexpr std::string_view kKeeperRequired = "A keeper is required";
inline constexpr std::string_view kPreserveAFile = "Each duplicate group must preserve a file";
inline constexpr std::string_view kInvalidSelection = "Invalid cleanup selection";
inline constexpr std::string_view kContentChanged = "Content changed; scan again";
inline constexpr std::string_view kCannotLockRetained = "Cannot lock retained file";
inline constexpr std::string_view kMissingRecycleResult = "Missing recycle result";
inline constexpr std::string_view kOutsideBatch = "File is outside this cleanup batch";
inline constexpr std::string_view kCleanupWorkerFailed = "Cleanup worker failed";
inline constexpr std::uint64_t kMaxSelectedPaths = 100000;
inline constexpr std::uint64_t kRecycleBatchSize = 32;

struct DuplicateRecycleResult {
  std::uint64_t moved_bytes = 0;
  std::vector<RecycleItemResult> items;
  bool cancelled = false;
  std::uint64_t unprocessed = 0;
  std::uint64_t elapsed_ms = 0;
};

// The selections against the stored groups: each group once, its keeper one
// of its files, every path another file of it named once, 1 to 100000 paths.
base::Status validate_duplicate_removals(DuplicateScanState& state, const std::vector<DuplicateRemoval>& selections);

// One run over the selections; `batch_size` 0 counts as 1, above 32 as 32.
base::Result<DuplicateRecycleResult> recycle_duplicate_selections(DuplicateScanState& state,
                                                                  const std::vector<DuplicateRemoval>& selections,
                                                                  std::uint64_t batch_size,
                                                                  const core::recycle::TrashMove& move);

}  // namespace native_runtime::duplicate_files

template <>
struct payload::RecordTraits<native_runtime::duplicate_files::DuplicateRecycleResult> {
  using R = native_runtime::duplicate_files::DuplicateRecycleResult;
  static constexpr std::string_view name = "DuplicateRecycleResult";
  static constexpr auto fields =
      std::tuple{payload::field("moved_bytes", &R::moved_bytes), payload::field("items", &R::items),
                 payload::field("cancelled", &R::cancelled), payload::field("unprocessed", &R::unprocessed),
                 payload::field("elapsed_ms", &R::elapsed_ms)};
};
