#pragma once
// The query actions of the `file_search` command: a page of results (first
// or next), whether a result set changed, dropping it, showing a found file
// and its preview. Each works on the caller's result slot; a newer search of
// the same slot supersedes an older one through the slot's lane epoch.
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "native_runtime/file_search/query/lane_lock.h"
#include "payload/json_fwd.h"

namespace native_runtime::file_search {

struct FileSearchState;
struct IndexState;

// Waits for the slot's lane lock, then fails with "file-search:cancelled"
// (the lock released again) when the lane's epoch is no longer `epoch`.
base::Result<LanePermit> await_index_lock(IndexState& index, std::size_t slot, std::uint64_t epoch);

// "search": members "query", "cursor", "limit"; the search reply.
base::Result<payload::Json> search_action(FileSearchState& state, std::string_view label,
                                          const payload::Json& request);
// "query-check": member "ticket"; {"changed","extensions","generation"}.
base::Result<payload::Json> query_check_action(FileSearchState& state, std::string_view label,
                                               const payload::Json& request);
// "query-invalidate": the state object; the bar's call tells the results
// window with "file-search-pending".
base::Result<payload::Json> query_invalidate_action(FileSearchState& state, std::string_view label);
// "reveal": members "id", "ticket"; the state object.
base::Result<payload::Json> reveal_action(FileSearchState& state, std::string_view label,
                                          const payload::Json& request);
// "thumbnail": members "id", "ticket"; {"image": PNG data URL} or null.
base::Result<payload::Json> thumbnail_action(FileSearchState& state, std::string_view label,
                                             const payload::Json& request);

}  // namespace native_runtime::file_search
