#pragma once
// The walk of a worker's scan: depth first over a folder tree, files only,
// with bounded memory (stacked folders, their path bytes, entries listed) and
// a message at least every 250 ms while it makes progress, so the parent can
// tell a slow share from a dead child. What cannot be read, may not be
// entered or does not fit is counted as skipped and the walk goes on.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/file_search/worker/worker_messages.h"

namespace os {
class Env;
}

namespace native_runtime::file_search {

struct WalkLimits {
  std::size_t max_stacked_folders = 100000;
  std::uint64_t max_pending_path_bytes = 16777216;  // twice each stacked path's byte length
  std::uint64_t max_entries = 5000000;              // directory entries listed
  std::size_t batch_rows = 128;
  std::uint64_t batch_estimate_bytes = 131071;  // a batch is sent once its estimate is above this
  std::uint64_t send_interval_millis = 250;     // a batch is sent once more time has passed
};

// Writes one `files` message; its failure ends the walk.
using FilesWriter = std::function<base::Status(std::vector<Row> rows)>;

// Walks the folder `root` (which the caller has checked may be descended),
// leaving out what `policy` excludes, and writes the rows through `write`,
// the last partial batch included. The clock is the Env's monotonic one.
// Returns the skipped count, or the first failed write.
base::Result<std::uint64_t> walk_tree(os::Env& env, std::string_view root, const ScopePolicy& policy,
                                      const FilesWriter& write, const WalkLimits& limits = {});

}  // namespace native_runtime::file_search
