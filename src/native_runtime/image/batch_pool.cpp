/*
 * Admits files to a shared pixel budget strictly by index and sizes the pool; acquire, release and
 * stop meet on one mutex and condition.
 */
#include "native_runtime/image/batch_pool.h"

#include <algorithm>

#include "base/cores.h"

namespace native_runtime::image {

std::optional<PixelBudget::Lease> PixelBudget::acquire(std::size_t index, std::uint64_t pixels) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    // With a total of 100, a 150-pixel file enters once nothing is in use; the next then waits
    // even for 0 pixels.
    return stopped_ || (next_index_ == index && (in_use_ == 0 || in_use_ + pixels <= total_));
  });
  if (stopped_) return std::nullopt;
  ++next_index_;
  in_use_ += pixels;
  // Wakes all, since only the waiter holding the next index can proceed.
  changed_.notify_all();
  return Lease(this, pixels);
}

void PixelBudget::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

void PixelBudget::release(std::uint64_t pixels) {
  {
    std::lock_guard lock(mutex_);
    in_use_ -= pixels;
  }
  changed_.notify_all();
}

std::size_t batch_pool_width(std::size_t files) {
  const std::size_t cores = base::usable_cores();
  return std::max<std::size_t>(1, std::min(cores, files));
}

}  // namespace native_runtime::image
