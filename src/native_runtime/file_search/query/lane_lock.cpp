/*
 * Grants one permit at a time and hands it to waiters in arrival order. A free lock runs the
 * waiter at once on the caller's thread; a queued one runs later as a runtime task.
 */
#include "native_runtime/file_search/query/lane_lock.h"

#include <memory>

#include "base/runtime.h"

namespace native_runtime::file_search {

LanePermit& LanePermit::operator=(LanePermit&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = other.lock_;
    other.lock_ = nullptr;
  }
  return *this;
}

void LanePermit::release() {
  if (!lock_) return;
  LaneLock* lock = lock_;
  // Cleared first, so a second release of this permit does nothing.
  lock_ = nullptr;
  lock->release();
}

void LaneLock::acquire(Waiter waiter) {
  {
    std::lock_guard guard(mutex_);
    if (held_) {
      waiters_.push_back(std::move(waiter));
      return;
    }
    held_ = true;
  }
  // Runs outside the mutex, because the waiter may drop its permit, and that locks the mutex
  // again.
  waiter(LanePermit(this));
}

LanePermit LaneLock::try_acquire() {
  std::lock_guard guard(mutex_);
  if (held_) return {};
  held_ = true;
  return LanePermit(this);
}

void LaneLock::release() {
  Waiter next;
  {
    std::lock_guard guard(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    // The permit passes straight to the next waiter; it stays held.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  base::Runtime::global().spawn([this, next = std::move(next)]() mutable { next(LanePermit(this)); });
}

void enter_lane(IndexLane& lane, std::function<void(base::Result<LanePermit>)> then) {
  // Read before queueing: an epoch change during the wait makes the callback receive a cancel,
  // with the permit already passed on.
  const std::uint64_t epoch = lane.epoch.load(std::memory_order_seq_cst);
  lane.lock.acquire([&lane, epoch, then = std::move(then)](LanePermit permit) {
    if (lane.epoch.load(std::memory_order_seq_cst) != epoch) {
      permit.release();
      then(base::fail("file-search:cancelled"));
      return;
    }
    then(std::move(permit));
  });
}

}  // namespace native_runtime::file_search
