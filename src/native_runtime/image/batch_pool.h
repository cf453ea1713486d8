#pragma once
// The files of one image batch worked on side by side while the batch still
// handles their results one at a time, in input order: names, events,
// counts and publication stay exactly as a one-by-one loop makes them.
// Workers run at most a pool's width ahead of the file being handled, and
// the pictures they hold at once are bounded by a pixel budget.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace native_runtime::image {

// Pictures in memory at once, in pixels. Files are let in in input order,
// so a file never waits for the room of one after it; a file larger than
// the whole budget runs alone.
class PixelBudget {
 public:
  explicit PixelBudget(std::uint64_t pixels) : total_(pixels) {}

  class Lease {
   public:
    Lease() = default;
    Lease(PixelBudget* budget, std::uint64_t pixels) : budget_(budget), pixels_(pixels) {}
    Lease(Lease&& other) noexcept : budget_(other.budget_), pixels_(other.pixels_) { other.budget_ = nullptr; }
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        release();
        budget_ = other.budget_;
        pixels_ = other.pixels_;
        other.budget_ = nullptr;
      }
      return *this;
    }
    ~Lease() { release(); }

   private:
    void release() {
      if (budget_) budget_->release(pixels_);
      budget_ = nullptr;
    }
    PixelBudget* budget_ = nullptr;
    std::uint64_t pixels_ = 0;
  };

  // Waits for file `index`'s turn and for room; every index takes exactly
  // one lease (0 pixels for a file that decodes nothing). None once stopped.
  std::optional<Lease> acquire(std::size_t index, std::uint64_t pixels);
  void stop();

 private:
  void release(std::uint64_t pixels);
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::uint64_t total_;
  std::uint64_t in_use_ = 0;
  std::size_t next_index_ = 0;
  bool stopped_ = false;
};

// The pool width for a batch of `files`: the machine's cores, at most one
// worker per file.
std::size_t batch_pool_width(std::size_t files);

// work(i) for i in [0, total), on `width` threads (or, with a width of 1,
// on the caller's thread inside take). take(i) answers in any order the
// caller likes, but the caller takes them in increasing index; work not
// started when the pool ends is never started, started work is awaited.
// An exception of work(i) comes out of take(i).
template <class Result>
class OrderedWork {
 public:
  OrderedWork(std::size_t total, std::size_t width, std::function<Result(std::size_t)> work,
              std::function<void()> on_stop = {})
      : work_(std::move(work)), on_stop_(std::move(on_stop)), slots_(total), width_(width) {
    if (width_ <= 1) return;
    for (std::size_t k = 0; k < width_; ++k) threads_.emplace_back([this] { run(); });
  }
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  ~OrderedWork() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    if (on_stop_) on_stop_();
    for (auto& thread : threads_) thread.join();
  }

  Result take(std::size_t index) {
    if (width_ <= 1) return work_(index);
    std::unique_lock lock(mutex_);
    taken_ = index;
    changed_.notify_all();
    changed_.wait(lock, [&] { return slots_[index].has_value(); });
    Slot slot = std::move(*slots_[index]);
    slots_[index].reset();
    if (slot.error) std::rethrow_exception(slot.error);
    return std::move(*slot.result);
  }

 private:
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr error;
  };

  void run() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        // No further ahead than the pool is wide, so finished results held
        // for the caller stay few.
        changed_.wait(lock, [&] { return stopped_ || next_ >= slots_.size() || next_ < taken_ + 2 * width_; });
        if (stopped_ || next_ >= slots_.size()) return;
        index = next_++;
      }
      Slot slot;
      try {
        slot.result.emplace(work_(index));
      } catch (...) {
        slot.error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        slots_[index].emplace(std::move(slot));
      }
      changed_.notify_all();
    }
  }

  std::function<Result(std::size_t)> work_;
  std::function<void()> on_stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<Slot>> slots_;
  std::size_t width_;
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace native_runtime::image
