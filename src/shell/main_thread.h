#pragma once
// Running work on the application's main thread and waiting for its result.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "shell/app.h"

namespace shell {

inline constexpr std::string_view kMainThreadTaskDropped = "main thread task was dropped";

namespace detail {

template <class R>
struct MainThreadJob {
  using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  std::optional<Stored> value;
  std::function<R()> work;

  void run() {
    std::optional<Stored> out;
    try {
      if constexpr (std::is_void_v<R>) {
        work();
        out = true;
      } else {
        out = work();
      }
    } catch (...) {
      // A failed task counts as one that did not run.
    }
    finish(std::move(out));
  }
  void finish(std::optional<Stored> out) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      value = std::move(out);
      done = true;
    }
    ready.notify_all();
  }
};

}  // namespace detail

// Runs `work` on the main thread and waits for it; directly when the caller is
// already there. Fails with kMainThreadTaskDropped when the loop dropped it.
template <class F>
auto run_on_main_thread(AppHandle& app, F work) -> base::Result<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if (app.is_main_thread()) {
    if constexpr (std::is_void_v<R>) {
      work();
      return {};
    } else {
      return work();
    }
  }
  using Job = detail::MainThreadJob<R>;
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  // The holder's destruction without a run tells the waiter the task was dropped.
  struct Holder {
    std::shared_ptr<Job> job;
    ~Holder() {
      if (job) job->finish(std::nullopt);
    }
  };
  auto holder = std::make_shared<Holder>();
  holder->job = job;
  app.post_to_main_thread([holder] { holder->job->run(); });
  holder.reset();
  std::unique_lock lock(job->mutex);
  job->ready.wait(lock, [&] { return job->done; });
  if (!job->value) return base::fail(std::string(kMainThreadTaskDropped));
  if constexpr (std::is_void_v<R>) {
    return {};
  } else {
    return std::move(*job->value);
  }
}

}  // namespace shell
