#pragma once
// Bounded first-in first-out channel with a non-blocking send that reports
// accepted, full (message handed back) or disconnected (receiver gone), and a
// send that waits for room.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace base {

inline void sleep_for_millis(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

enum class SendStatus { Accepted, Full, Disconnected };

template <class T>
struct SendOutcome {
  SendStatus status;
  std::optional<T> returned;
};

namespace detail {
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  // The moved-from sender no longer counts: a receiver sees the end once
  // every counted sender is gone.
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->readable.notify_all();
  }

  SendOutcome<T> try_send(T value) {
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) return {SendStatus::Disconnected, std::move(value)};
    if (state_->queue.size() >= state_->capacity) return {SendStatus::Full, std::move(value)};
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return {SendStatus::Accepted, std::nullopt};
  }

  // Waits until the queue has room or the receiver is gone; never Full.
  SendOutcome<T> send(T value) {
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(lock, [&] { return !state_->receiver_alive || state_->queue.size() < state_->capacity; });
    if (!state_->receiver_alive) return {SendStatus::Disconnected, std::move(value)};
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return {SendStatus::Accepted, std::nullopt};
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Receiver(Receiver&&) = default;
  ~Receiver() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->queue.clear();
    }
    state_->writable.notify_all();
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    state_->writable.notify_one();
    return value;
  }

  // Waits at most `timeout` for a message. `disconnected` tells an empty
  // result after every sender is gone from one that timed out.
  std::optional<T> recv_for(std::chrono::milliseconds timeout, bool& disconnected) {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    disconnected = state_->queue.empty() && state_->senders == 0;
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    state_->writable.notify_one();
    return value;
  }

  // Waits for a message; nothing once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    state_->writable.notify_one();
    return value;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// A one-shot signal: waiters wake when it fires or when its last owner drops it.
class OneShotSignal {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool fired = false;
    bool dropped = false;
  };
  OneShotSignal() : shared_(std::make_shared<Shared>()) {}
  ~OneShotSignal() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->dropped = true;
    }
    shared_->changed.notify_all();
  }
  void fire() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->fired = true;
    }
    shared_->changed.notify_all();
  }
  // What a waiter keeps: it survives the signal's owner.
  std::shared_ptr<Shared> watch() const { return shared_; }

  // Waits until fired or dropped, at most `timeout`; true when woken.
  static bool wait(const std::shared_ptr<Shared>& s, std::chrono::milliseconds timeout) {
    std::unique_lock lock(s->mutex);
    return s->changed.wait_for(lock, timeout, [&] { return s->fired || s->dropped; });
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace base
