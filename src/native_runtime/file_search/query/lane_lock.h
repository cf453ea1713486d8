#pragma once
// A request lane of the search service: an epoch that every newer query,
// restart or clear of the index raises, and an asynchronous lock with one
// permit. A request records the epoch, waits for the permit without holding a
// thread, and is dropped with "file-search:cancelled" when the epoch moved
// while it waited.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"

namespace native_runtime::file_search {

class LaneLock;

// The held permit; released when it goes.
class LanePermit {
 public:
  LanePermit() = default;
  explicit LanePermit(LaneLock* lock) : lock_(lock) {}
  LanePermit(LanePermit&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
  LanePermit& operator=(LanePermit&& other) noexcept;
  LanePermit(const LanePermit&) = delete;
  LanePermit& operator=(const LanePermit&) = delete;
  ~LanePermit() { release(); }
  bool held() const { return lock_ != nullptr; }
  void release();

 private:
  LaneLock* lock_ = nullptr;
};

class LaneLock {
 public:
  using Waiter = std::function<void(LanePermit)>;
  // Calls `waiter` with the permit: at once on this thread when it is free,
  // else on the runtime's worker pool when an earlier holder releases it.
  // Waiters are served in order.
  void acquire(Waiter waiter);
  // The permit when it is free, else none held.
  LanePermit try_acquire();

 private:
  friend class LanePermit;
  void release();
  std::mutex mutex_;
  bool held_ = false;
  std::deque<Waiter> waiters_;
};

// The fingerprint of the whole result of the lane's last pass, and the cache
// generation it was taken at: a check of the same query while the generation
// stays needs no pass of its own.
struct LaneResultMemo {
  std::uint64_t generation = 0;
  std::string text;
  std::string extension;
  int sort = 0;
  std::string fingerprint;
};

struct IndexLane {
  std::atomic<std::uint64_t> epoch{0};
  LaneLock lock;
  std::mutex memo_mutex;
  std::optional<LaneResultMemo> memo;
};

// Records the lane's epoch, waits for its permit and compares the epoch
// again: `then` gets the permit, or "file-search:cancelled" (the permit
// already released) when the epoch moved.
void enter_lane(IndexLane& lane, std::function<void(base::Result<LanePermit>)> then);

}  // namespace native_runtime::file_search
