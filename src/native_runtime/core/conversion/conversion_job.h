#pragma once
// A conversion job run under the guard: refused at once while another job
// holds the flag, otherwise run on the blocking pool and awaited. The guard
// is released before the caller sees the outcome, so the next job may start
// as soon as this one has answered.
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/runtime.h"
#include "native_runtime/core/conversion/conversion_guard.h"

namespace native_runtime::core::conversion {

// `body` returns base::Result<T>; its value and its own error pass through
// unchanged. A body that throws or is dropped by the runtime gives
// `failure_prefix` followed by the runtime's description ("task 7 panicked
// with message \"boom\"", "task 7 panicked", "task 7 was cancelled").
template <class T, class F>
base::Result<T> run_guarded_conversion(base::Runtime& runtime, std::string_view refusal,
                                       std::string_view failure_prefix, F&& body) {
  auto guard = begin_conversion();
  if (!guard) return base::fail(std::string(refusal));
  auto outcome = runtime.spawn_blocking(std::forward<F>(body)).join();
  guard.reset();
  if (!outcome) return base::fail(std::string(failure_prefix) + outcome.error().text());
  return std::move(*outcome);
}

}  // namespace native_runtime::core::conversion
