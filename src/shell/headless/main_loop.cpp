// The headless backend's main thread: one thread of its own draining a task
// queue, as the event loop would.
#include "shell/headless/internal.h"

namespace shell::headless_detail {

void MainLoop::run() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex);
      ready.wait(lock, [&] { return stopping || !tasks.empty(); });
      if (stopping) return;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A failed task stays with the task.
    }
  }
}

std::thread start_main_loop(std::shared_ptr<MainLoop> loop) {
  std::mutex started_mutex;
  std::condition_variable started;
  bool up = false;
  std::thread thread([loop, &started_mutex, &started, &up] {
    {
      // Notified under the lock: the starter's locals die once it returns.
      std::lock_guard lock(started_mutex);
      loop->id = std::this_thread::get_id();
      up = true;
      started.notify_all();
    }
    loop->run();
  });
  std::unique_lock lock(started_mutex);
  started.wait(lock, [&] { return up; });
  return thread;
}

}  // namespace shell::headless_detail

namespace shell {

void HeadlessApp::stop_main_loop() {
  auto& loop = *impl_->loop;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(loop.mutex);
    loop.stopping = true;
    dropped.swap(loop.tasks);
  }
  loop.ready.notify_all();
  if (impl_->loop_thread.joinable()) {
    if (impl_->loop_thread.get_id() == std::this_thread::get_id()) {
      impl_->loop_thread.detach();
    } else {
      impl_->loop_thread.join();
    }
  }
  dropped.clear();
}

bool HeadlessApp::is_main_thread() const { return std::this_thread::get_id() == impl_->loop->id; }

void HeadlessApp::post_to_main_thread(std::function<void()> task) {
  auto& loop = *impl_->loop;
  {
    std::lock_guard lock(loop.mutex);
    if (!loop.stopping) {
      loop.tasks.push_back(std::move(task));
      task = nullptr;
    }
  }
  loop.ready.notify_one();
  // A stopped loop drops the task here, outside the lock.
}

}  // namespace shell
