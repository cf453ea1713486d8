#pragma once
// The hand-off of window work to the main thread: every window call of the
// search runs there, and the asynchronous side waits for its answer.
#include <functional>
#include <optional>
#include <utility>

#include "base/result.h"
#include "native_runtime/file_search/service_state.h"

namespace native_runtime::file_search {

inline constexpr const char* kWindowTaskError = "file-search:window";

// The task's own answer; "file-search:window" when there is no host, the
// task cannot be queued, or the loop drops it unrun.
template <class T>
base::Result<T> run_window_task(FileSearchState& state, std::function<base::Result<T>()> task) {
  FileSearchHost* host = state.host();
  if (!host) return base::fail(kWindowTaskError);
  std::optional<base::Result<T>> answer;
  const bool ran = host->run_on_main_thread([&answer, &task] { answer.emplace(task()); });
  if (!ran || !answer) return base::fail(kWindowTaskError);
  return std::move(*answer);
}

}  // namespace native_runtime::file_search
