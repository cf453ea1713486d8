#include "base/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "base/text_checks.h"
#include "base/utf8.h"

namespace base {

std::string JoinError::text() const {
  std::string out = "task " + std::to_string(task_id);
  if (kind == Kind::Cancelled) return out + " was cancelled";
  if (!message) return out + " panicked";
  out += " panicked with message \"";
  append_escaped(out, *message);
  return out + "\"";
}

struct Runtime::Impl {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::deque<Task> work;
  std::vector<std::thread> workers;

  // Blocking pool: a thread per job when none is idle, up to the cap; idle
  // threads leave after a while.
  struct BlockingJob {
    Task run;
    Task cancel;
  };
  std::condition_variable blocking_ready;
  std::deque<BlockingJob> blocking;
  unsigned blocking_threads = 0;
  unsigned blocking_idle = 0;
  unsigned max_blocking = 512;
  std::condition_variable blocking_gone;

  std::condition_variable timer_ready;
  std::multimap<std::chrono::steady_clock::time_point, std::pair<TimerId, Task>> timers;
  TimerId next_timer = 1;
  std::thread timer_thread;

  std::uint64_t next_task = 1;
  bool stopping = false;
  Runtime* owner = nullptr;

  void worker_loop() {
    while (true) {
      Task task;
      {
        std::unique_lock lock(mutex);
        work_ready.wait(lock, [&] { return stopping || !work.empty(); });
        if (work.empty()) return;
        task = std::move(work.front());
        work.pop_front();
      }
      try {
        task();
      } catch (...) {
        // A task's failure stays with the task.
      }
    }
  }

  void blocking_loop() {
    std::unique_lock lock(mutex);
    while (true) {
      if (blocking.empty()) {
        if (stopping) break;
        ++blocking_idle;
        const bool woke = blocking_ready.wait_for(lock, std::chrono::seconds(10),
                                                  [&] { return stopping || !blocking.empty(); });
        --blocking_idle;
        if (!woke) break;
        continue;
      }
      auto job = std::move(blocking.front());
      blocking.pop_front();
      lock.unlock();
      job.run();
      lock.lock();
    }
    --blocking_threads;
    blocking_gone.notify_all();
  }

  void timer_loop() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (timers.empty()) {
        timer_ready.wait(lock);
        continue;
      }
      auto first = timers.begin();
      if (timer_ready.wait_until(lock, first->first) == std::cv_status::timeout) {
        auto it = timers.begin();
        if (it == timers.end() || it->first > std::chrono::steady_clock::now()) continue;
        Task task = std::move(it->second.second);
        timers.erase(it);
        work.push_back(std::move(task));
        work_ready.notify_one();
      }
    }
  }
};

Runtime& Runtime::global() {
  static Runtime* runtime = new Runtime();  // lives for the whole process
  return *runtime;
}

Runtime::Runtime(unsigned workers, unsigned max_blocking) : impl_(std::make_unique<Impl>()) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  impl_->max_blocking = std::max(1u, max_blocking);
  impl_->owner = this;
  for (unsigned i = 0; i < workers; ++i) {
    impl_->workers.emplace_back([impl = impl_.get()] {
      pthread_setname_np(pthread_self(), "runtime-worker");
      impl->worker_loop();
    });
  }
  impl_->timer_thread = std::thread([impl = impl_.get()] {
    pthread_setname_np(pthread_self(), "runtime-timer");
    impl->timer_loop();
  });
}

Runtime::~Runtime() { shutdown(); }

unsigned Runtime::worker_count() const { return static_cast<unsigned>(impl_->workers.size()); }

std::uint64_t Runtime::next_task_id() {
  std::lock_guard lock(impl_->mutex);
  return impl_->next_task++;
}

void Runtime::spawn(Task task) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->work.push_back(std::move(task));
  }
  impl_->work_ready.notify_one();
}

void Runtime::submit_blocking(Task run, Task cancel) {
  std::unique_lock lock(impl_->mutex);
  if (impl_->stopping) {
    lock.unlock();
    cancel();
    return;
  }
  impl_->blocking.push_back({std::move(run), std::move(cancel)});
  if (impl_->blocking_idle >= impl_->blocking.size()) {
    impl_->blocking_ready.notify_one();
    return;
  }
  if (impl_->blocking_threads < impl_->max_blocking) {
    ++impl_->blocking_threads;
    std::thread([impl = impl_.get()] {
      pthread_setname_np(pthread_self(), "runtime-blocking");
      impl->blocking_loop();
    }).detach();
  }
}

Runtime::TimerId Runtime::schedule_after(std::chrono::milliseconds delay, Task task) {
  std::lock_guard lock(impl_->mutex);
  const TimerId id = impl_->next_timer++;
  impl_->timers.emplace(std::chrono::steady_clock::now() + delay, std::make_pair(id, std::move(task)));
  impl_->timer_ready.notify_one();
  return id;
}

bool Runtime::cancel_timer(TimerId id) {
  std::lock_guard lock(impl_->mutex);
  for (auto it = impl_->timers.begin(); it != impl_->timers.end(); ++it) {
    if (it->second.first == id) {
      impl_->timers.erase(it);
      return true;
    }
  }
  return false;
}

void Runtime::shutdown() {
  std::deque<Impl::BlockingJob> dropped;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->stopping = true;
    dropped.swap(impl_->blocking);
    impl_->timers.clear();
  }
  impl_->work_ready.notify_all();
  impl_->blocking_ready.notify_all();
  impl_->timer_ready.notify_all();
  for (auto& job : dropped) job.cancel();
  for (auto& t : impl_->workers)
    if (t.joinable()) t.join();
  if (impl_->timer_thread.joinable()) impl_->timer_thread.join();
  // Running blocking jobs are waited for so that none outlives the pool.
  std::unique_lock lock(impl_->mutex);
  impl_->blocking_gone.wait(lock, [&] { return impl_->blocking_threads == 0; });
}

}  // namespace base
