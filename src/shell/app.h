#pragma once
// The desktop webview shell as the command layer and the tools see it: the
// application handle, its windows and webviews, events, managed state and the
// hand-off to the main thread. Backends (the headless one here, the GTK one
// later) implement the abstract parts.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "shell/state_registry.h"

namespace base {
class Runtime;
}

namespace shell {

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Labels of the webviews the window hosts, in creation order.
  virtual std::vector<std::string> webview_labels() const = 0;
};

class Webview {
 public:
  virtual ~Webview() = default;
  virtual const std::string& label() const = 0;
  // The hosting window; nothing once it is gone.
  virtual std::shared_ptr<Window> window() const = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to every window. `payload_json` is the payload's JSON text.
  // A name outside letters, digits, "-", "/", ":" and "_" is refused.
  base::Status emit(std::string_view event, std::string_view payload_json);
  // Sends an event to the windows labelled `label` only.
  base::Status emit_to(std::string_view label, std::string_view event, std::string_view payload_json);

  virtual std::shared_ptr<Window> get_window(std::string_view label) const = 0;
  virtual std::shared_ptr<Webview> get_webview(std::string_view label) const = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() const = 0;

  StateRegistry& states() { return states_; }
  const StateRegistry& states() const { return states_; }

  virtual bool is_main_thread() const = 0;
  // Queues a task for the main thread's event loop. A loop that is shutting
  // down destroys the task without running it.
  virtual void post_to_main_thread(std::function<void()> task) = 0;

  // The async runtime of the asynchronous commands (the global one unless a
  // backend was given another).
  virtual base::Runtime& runtime() const;

  // The per-user application data folder (roaming data + the identifier).
  virtual base::Result<std::filesystem::path> app_data_dir() const = 0;

 protected:
  // `target` is null for an event to every window.
  virtual base::Status deliver_event(const std::string* target, std::string_view event,
                                     std::string_view payload_json) = 0;

 private:
  StateRegistry states_;
};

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
