/*
 * Ties the flag's busy state to a lease's lifetime: acquiring sets it, and release, reached from
 * destruction and move assignment, clears it.
 */
#include "base/exclusive_flag.h"

#include <utility>

namespace base {

ExclusiveLease::ExclusiveLease(ExclusiveLease&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}

ExclusiveLease& ExclusiveLease::operator=(ExclusiveLease&& other) noexcept {
  if (this != &other) {
    // Frees the flag held so far; overwriting the pointer first would leave it busy for good.
    release();
    flag_ = std::exchange(other.flag_, nullptr);
  }
  return *this;
}

ExclusiveLease::~ExclusiveLease() { release(); }

void ExclusiveLease::release() noexcept {
  if (auto* flag = std::exchange(flag_, nullptr)) flag->held_.store(false);
}

std::optional<ExclusiveLease> ExclusiveFlag::try_acquire() {
  bool idle = false;
  if (!held_.compare_exchange_strong(idle, true)) return std::nullopt;
  return ExclusiveLease(*this);
}

}  // namespace base
