#pragma once
// Blocking work of asynchronous commands: run on the runtime's blocking pool
// and waited for by the command's task.
#include <expected>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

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

// A mutex that stays unusable once a holder failed inside it, so that work
// which may have been left half done is not built upon.
class PoisonableMutex {
 public:
  template <class F>
  auto with_lock(F&& work) -> std::invoke_result_t<F&> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return base::fail("poisoned lock: another task failed inside");
    try {
      return work();
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
};

}  // namespace app::ipc
