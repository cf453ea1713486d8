#pragma once
// One full pass over the roots of an index operation: the accelerated road
// for the roots it can bring up to date, then a scan of every other root,
// after which the entries the scan did not see are deleted (a complete scan)
// or only lose their `scanned` flag (a scan that missed something). Each
// root's skipped count is kept from pass to pass, so rescanning one root
// leaves the others' counts in the total.
#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/file_search/index/root_scan.h"
#include "native_runtime/file_search/index/scope_policy.h"

namespace native_runtime::file_search {

// The roots (of those given) that the accelerated road brought up to date.
using AcceleratedRoad = std::function<std::vector<std::string>(
    std::span<const std::string> roots, IndexStorage& storage, IndexState& state, const std::atomic<bool>& cancel)>;

// The road until volumes can be read directly: it brings no root up to date.
std::vector<std::string> no_accelerated_roots(std::span<const std::string> roots, IndexStorage& storage,
                                              IndexState& state, const std::atomic<bool>& cancel);

// The pass; the first failing root's error ends it. `road` is used only when
// `accelerated` is set (empty: no_accelerated_roots).
base::Status run_full_pass(const ScanContext& context, std::span<const std::string> roots, IndexStorage& storage,
                           IndexState& state, const std::atomic<bool>& cancel, bool accelerated,
                           const AcceleratedRoad& road = {});

// The entry lies in `folder` and the folder's scan did not see it (an empty
// set saw nothing).
bool is_unseen_under(std::string_view folder, const SeenPaths& seen, const IndexEntry& entry);
// The same for a root, where the entry must also belong to the same policy
// root as the root itself (a volume mounted below is another root's).
bool is_unseen_under_root(std::string_view path, std::string_view root, const SeenPaths& seen,
                          std::span<const PolicyRoot> roots);
bool is_unseen_under_root(const IndexEntry& entry, std::string_view root, const SeenPaths& seen,
                          std::span<const PolicyRoot> roots);

// Deletes the entries unseen under the root (under any of the roots).
base::Status sweep_unseen_rows(std::string_view root, const SeenPaths& seen, IndexStorage& storage, IndexState& state);
base::Status sweep_unseen_rows_under(std::span<const std::string> roots, const SeenPaths& seen, IndexStorage& storage,
                                     IndexState& state);
// Clears `scanned` of the entries unseen under the root; one generation up
// when any changed.
void mark_unseen_rows_stale(std::string_view root, const SeenPaths& seen, IndexStorage& storage, IndexState& state);

}  // namespace native_runtime::file_search
