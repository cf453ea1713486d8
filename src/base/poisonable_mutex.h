#pragma once
// A mutex that stays unusable once a holder left it by an exception, so that
// work which may have been left half done is not built upon.
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.h"

namespace base {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

class PoisonableMutex {
 public:
  // `poisoned_text` is the error every call answers once the lock is
  // poisoned; it must outlive the mutex (a literal).
  explicit PoisonableMutex(std::string_view poisoned_text = kPoisonedLockText) : poisoned_text_(poisoned_text) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Runs `work` under the lock and answers what it answers (a Result or
  // Status); the exception that leaves `work` poisons the lock and goes on.
  template <class F>
  auto with_lock(F&& work) -> std::invoke_result_t<F&> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail(std::string(poisoned_text_));
    try {
      return work();
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  std::string_view poisoned_text_;
};

}  // namespace base
