#pragma once
// How many thumbnail children may run at once: a counting semaphore whose
// permits a thumbnail job holds from before its child starts until the child
// has ended.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace native_runtime::file_search {

class ThumbnailLimiter;

// One permit; given back when released or dropped.
class ThumbnailPermit {
 public:
  ThumbnailPermit() = default;
  ThumbnailPermit(ThumbnailPermit&& other) noexcept;
  ThumbnailPermit& operator=(ThumbnailPermit&& other) noexcept;
  ThumbnailPermit(const ThumbnailPermit&) = delete;
  ThumbnailPermit& operator=(const ThumbnailPermit&) = delete;
  ~ThumbnailPermit() { release(); }

  bool held() const { return limiter_ != nullptr; }
  void release();

 private:
  friend class ThumbnailLimiter;
  explicit ThumbnailPermit(std::shared_ptr<ThumbnailLimiter> limiter) : limiter_(std::move(limiter)) {}
  std::shared_ptr<ThumbnailLimiter> limiter_;
};

class ThumbnailLimiter : public std::enable_shared_from_this<ThumbnailLimiter> {
 public:
  static std::shared_ptr<ThumbnailLimiter> create(std::size_t permits);

  // Waits for a free permit.
  ThumbnailPermit acquire();
  // A permit when one is free now, else an empty one.
  ThumbnailPermit try_acquire();
  std::size_t available() const;

 private:
  friend class ThumbnailPermit;
  explicit ThumbnailLimiter(std::size_t permits) : available_(permits) {}
  void give_back();

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t available_;
};

}  // namespace native_runtime::file_search
