/*
 * Counts free permits under one mutex and wakes a waiter when one returns; a held permit shares
 * ownership of its limiter, which therefore outlives it.
 */
#include "native_runtime/file_search/worker/thumbnail_limiter.h"

#include <utility>

namespace native_runtime::file_search {

ThumbnailPermit::ThumbnailPermit(ThumbnailPermit&& other) noexcept : limiter_(std::move(other.limiter_)) {}

ThumbnailPermit& ThumbnailPermit::operator=(ThumbnailPermit&& other) noexcept {
  if (this != &other) {
    // The permit already held must go back first, or overwriting the pointer would lose it for
    // good.
    release();
    limiter_ = std::move(other.limiter_);
  }
  return *this;
}

void ThumbnailPermit::release() {
  // Emptied before giving back, so a second release does nothing.
  if (auto limiter = std::exchange(limiter_, nullptr)) limiter->give_back();
}

std::shared_ptr<ThumbnailLimiter> ThumbnailLimiter::create(std::size_t permits) {
  return std::shared_ptr<ThumbnailLimiter>(new ThumbnailLimiter(permits));
}

ThumbnailPermit ThumbnailLimiter::acquire() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return available_ > 0; });
  --available_;
  return ThumbnailPermit(shared_from_this());
}

ThumbnailPermit ThumbnailLimiter::try_acquire() {
  std::lock_guard lock(mutex_);
  if (available_ == 0) return {};
  --available_;
  return ThumbnailPermit(shared_from_this());
}

std::size_t ThumbnailLimiter::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

void ThumbnailLimiter::give_back() {
  {
    std::lock_guard lock(mutex_);
    ++available_;
  }
  // One returned permit can serve one waiter, so waking more would be wasted.
  freed_.notify_one();
}

}  // namespace native_runtime::file_search
