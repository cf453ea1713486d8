#pragma once
// The program's async runtime: a fixed worker pool that runs asynchronous
// commands, an elastic pool for blocking work, and timers. A blocking job that
// throws, or is dropped at shutdown before it ran, reports why through
// JoinError, which callers turn into "<job> worker failed: <reason>".
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace base {

struct JoinError {
  enum class Kind { Cancelled, Panicked } kind = Kind::Panicked;
  std::uint64_t task_id = 0;
  std::optional<std::string> message;  // a thrown exception's what()
  // "task 7 was cancelled", "task 7 panicked", "task 7 panicked with message \"boom\""
  std::string text() const;
};

namespace detail {

template <class T>
struct JoinState {
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  std::optional<std::expected<T, JoinError>> outcome;

  void finish(std::expected<T, JoinError> value) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      outcome.emplace(std::move(value));
      done = true;
    }
    ready.notify_all();
  }
};

struct VoidTag {};

}  // namespace detail

template <class T>
class JoinHandle {
 public:
  using Stored = std::conditional_t<std::is_void_v<T>, detail::VoidTag, T>;
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::JoinState<Stored>> state) : state_(std::move(state)) {}

  // Waits for the job; its value or why it has none.
  std::expected<Stored, JoinError> join() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return state_->done; });
    return std::move(*state_->outcome);
  }

  // Waits at most `timeout`; nothing when the job is still running.
  std::optional<std::expected<Stored, JoinError>> join_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->ready.wait_for(lock, timeout, [&] { return state_->done; })) return std::nullopt;
    return std::move(*state_->outcome);
  }

  bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

 private:
  std::shared_ptr<detail::JoinState<Stored>> state_;
};

// A time source for a runtime's timers other than the steady clock: a
// clock that moves only when told (a test's) calls Runtime::clock_moved()
// after each move.
class TimerClock {
 public:
  virtual ~TimerClock() = default;
  virtual std::uint64_t now_millis() const = 0;
};

class Runtime {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;

  // The process-wide runtime, started on first use.
  static Runtime& global();

  // Timers run on `clock` when one is given (it must outlive the runtime),
  // on the steady clock otherwise.
  explicit Runtime(unsigned workers = 0, unsigned max_blocking = 512, const TimerClock* clock = nullptr);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs a task on the worker pool.
  void spawn(Task task);

  // Runs a job on the blocking pool; its handle reports the result.
  template <class F>
  auto spawn_blocking(F&& job) -> JoinHandle<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    using Stored = typename JoinHandle<R>::Stored;
    auto state = std::make_shared<detail::JoinState<Stored>>();
    const std::uint64_t id = next_task_id();
    auto run = [state, id, job = std::forward<F>(job)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          job();
          state->finish(detail::VoidTag{});
        } else {
          state->finish(job());
        }
      } catch (const std::exception& e) {
        state->finish(std::unexpected(JoinError{JoinError::Kind::Panicked, id, std::string(e.what())}));
      } catch (...) {
        state->finish(std::unexpected(JoinError{JoinError::Kind::Panicked, id, std::nullopt}));
      }
    };
    auto cancel = [state, id] { state->finish(std::unexpected(JoinError{JoinError::Kind::Cancelled, id, {}})); };
    submit_blocking(std::move(run), std::move(cancel));
    return JoinHandle<R>(state);
  }

  // Runs `task` on the worker pool after `delay`.
  TimerId schedule_after(std::chrono::milliseconds delay, Task task);
  // True when the timer had not fired yet.
  bool cancel_timer(TimerId id);
  // The runtime's own clock has moved: timers whose moment has come run.
  void clock_moved();
  // Waits up to `timeout` until every timer due by now has run and no task
  // is queued or running; with a clock of its own, a caller knows that all a
  // move of the clock set off has happened.
  bool wait_until_settled(std::chrono::milliseconds timeout);
  // The timers that have neither fired nor been cancelled.
  std::size_t pending_timers() const;
  // Waits up to `timeout` until `count` timers have been scheduled in all,
  // so a caller knows a delayed step is armed before it moves the clock.
  bool wait_for_timers_scheduled(std::uint64_t count, std::chrono::milliseconds timeout);

  // Stops accepting work; queued blocking jobs that never ran report cancelled.
  void shutdown();

  unsigned worker_count() const;

 private:
  struct Impl;
  std::uint64_t next_task_id();
  void submit_blocking(Task run, Task cancel);
  std::unique_ptr<Impl> impl_;
};

// Runs `job` on the global blocking pool and waits for it. A job that fails to
// produce a value gives "<job_name> worker failed: <reason>"; the job's own
// error text passes through unchanged.
template <class T, class F>
Result<T> run_blocking(std::string_view job_name, F&& job) {
  auto handle = Runtime::global().spawn_blocking(std::forward<F>(job));
  auto outcome = handle.join();
  if (!outcome) return fail(std::string(job_name) + " worker failed: " + outcome.error().text());
  return std::move(*outcome);
}

}  // namespace base
