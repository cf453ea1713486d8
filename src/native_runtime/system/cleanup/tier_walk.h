#pragma once
// Measuring and cleaning the low and medium tiers: each rule's targets are
// walked and the files that pass its filters are summed or removed.
//
// The walk runs as root over folders other users can write to, so nothing in
// it goes by a path twice: a target is opened only when no component of its
// path is a link, every folder below is opened through its parent's
// descriptor without following a link, every entry is stat'ed there without
// following one, and a file is held open (O_PATH) while its owner, age and
// link count are checked on that descriptor; it is removed through its
// folder's descriptor only while its name still names that file. Links and
// mount points met inside are skipped with whatever lies behind them, and so
// are files with other names elsewhere; folders are entered down to 24
// levels below a target and never removed. Sizes are what a file takes up on
// disk, so a sparse file counts for its blocks and a run frees what the
// measure showed.
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "native_runtime/system/cleanup/records.h"
#include "native_runtime/system/cleanup/rules.h"
#include "os/dir_handle.h"

namespace os {
class Env;
}

namespace native_runtime::system::cleanup {

inline constexpr std::size_t kMaxWalkDepth = 24;
// Failures are listed while the run's items are fewer than this.
inline constexpr std::size_t kFailureItemLimit = 500;

struct CleanupHooks {
  // Removes the file `name` of `folder`; when empty, the held file's name
  // (tests make chosen removals fail).
  std::function<os::OsStatus(const os::DirHandle& folder, std::string_view name)> remove;
};

// The tier's categories in rule order with their bytes and file counts, and
// their sums (saturating). Nothing on disk changes; no file is opened.
CleanupTierSummary measure_rule_tier(os::Env& env, std::string_view tier, const std::vector<CleanupRule>& rules);

// Removes the eligible files: every removal is an item, a failure too while
// the items are fewer than kFailureItemLimit; total_bytes sums what was
// tried, freed_bytes what went.
CleanupRunResult run_rule_tier(os::Env& env, std::string_view tier, const std::vector<CleanupRule>& rules,
                               const CleanupHooks& hooks = {});

}  // namespace native_runtime::system::cleanup
