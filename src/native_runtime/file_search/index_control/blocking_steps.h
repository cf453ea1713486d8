#pragma once
// The two waits of the index jobs: a step on the blocking pool (one that does
// not complete is "file-search:worker") and a one-permit lock.
#include <future>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "base/runtime.h"
#include "native_runtime/file_search/query/lane_lock.h"
#include "native_runtime/file_search/service_state.h"

namespace native_runtime::file_search {

template <class F>
auto run_blocking_step(FileSearchState& state, F job) -> base::Result<std::invoke_result_t<F&>> {
  FileSearchHost* host = state.host();
  base::Runtime& runtime = host ? host->runtime() : base::Runtime::global();
  auto outcome = runtime.spawn_blocking(std::move(job)).join();
  if (!outcome) return base::fail("file-search:worker");
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    return {};
  } else {
    return std::move(*outcome);
  }
}

inline LanePermit wait_for_permit(LaneLock& lock) {
  std::promise<LanePermit> granted;
  auto future = granted.get_future();
  lock.acquire([&granted](LanePermit permit) { granted.set_value(std::move(permit)); });
  return future.get();
}

}  // namespace native_runtime::file_search
