#pragma once
// Blocking work of asynchronous commands: run on the runtime's blocking pool
// and waited for by the command's task.
#include <expected>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "base/poisonable_mutex.h"
#include "base/result.h"
#include "base/runtime.h"

namespace app::ipc {

// The job's value, or the runtime's task error text when it faulted or was
// cancelled ("task 7 panicked with message \"...\"", "task 7 was cancelled").
template <class F>
auto run_on_blocking_pool(base::Runtime& runtime, F job) -> std::expected<std::invoke_result_t<F&>, std::string> {
  static_assert(!std::is_void_v<std::invoke_result_t<F&>>, "a blocking job delivers a value");
  auto outcome = runtime.spawn_blocking(std::move(job)).join();
  if (!outcome) return std::unexpected(outcome.error().text());
  return std::move(*outcome);
}

using PoisonableMutex = base::PoisonableMutex;

}  // namespace app::ipc
