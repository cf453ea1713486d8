#include "shell/headless.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "base/runtime.h"

namespace shell {
namespace {

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(std::string label, std::vector<std::string> webviews)
      : label_(std::move(label)), webviews_(std::move(webviews)) {}
  const std::string& label() const override { return label_; }
  std::vector<std::string> webview_labels() const override { return webviews_; }

 private:
  std::string label_;
  std::vector<std::string> webviews_;
};

class HeadlessWebview final : public Webview {
 public:
  HeadlessWebview(std::string label, std::weak_ptr<Window> window)
      : label_(std::move(label)), window_(std::move(window)) {}
  const std::string& label() const override { return label_; }
  std::shared_ptr<Window> window() const override { return window_.lock(); }

 private:
  std::string label_;
  std::weak_ptr<Window> window_;
};

// The stand-in for the main thread: one thread draining a task queue. Shared
// with the thread so that the loop may outlive the application object.
struct MainLoop {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::thread::id id;

  void run() {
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
};

struct AnswerWait {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<InvokeResponse> response;

  void set(InvokeResponse value) {
    {
      std::lock_guard lock(mutex);
      if (response) return;
      response = std::move(value);
    }
    ready.notify_all();
  }
  InvokeResponse wait() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return response.has_value(); });
    return std::move(*response);
  }
};

// A call on its way to the main thread; answers the waiter itself when the
// loop drops it before delivery.
struct PendingCall {
  InvokeMessage message;
  InvokeHandler handler;
  std::shared_ptr<AnswerWait> wait;
  bool delivered = false;
  ~PendingCall() {
    if (!delivered) wait->set(ErrorAnswer{std::string(kMainThreadTaskDropped)});
  }
};

std::filesystem::path default_data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".local/share";
  return {};
}

}  // namespace

struct HeadlessApp::Impl {
  HeadlessOptions options;
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Window>> windows;
  std::vector<std::shared_ptr<Webview>> webviews;
  InvokeHandler handler;
  std::function<void(const RecordedEvent&)> sink;
  std::vector<RecordedEvent> events;
  std::shared_ptr<MainLoop> loop = std::make_shared<MainLoop>();
  std::thread loop_thread;
};

std::shared_ptr<HeadlessApp> HeadlessApp::create(HeadlessOptions options) {
  return std::shared_ptr<HeadlessApp>(new HeadlessApp(std::move(options)));
}

HeadlessApp::HeadlessApp(HeadlessOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  auto loop = impl_->loop;
  std::mutex started_mutex;
  std::condition_variable started;
  bool up = false;
  impl_->loop_thread = std::thread([loop, &started_mutex, &started, &up] {
    {
      // Notified under the lock: the constructor's locals die once it returns.
      std::lock_guard lock(started_mutex);
      loop->id = std::this_thread::get_id();
      up = true;
      started.notify_all();
    }
    loop->run();
  });
  std::unique_lock lock(started_mutex);
  started.wait(lock, [&] { return up; });
}

HeadlessApp::~HeadlessApp() { stop_main_loop(); }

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

std::shared_ptr<Window> HeadlessApp::create_window(const std::string& label, std::vector<std::string> webview_labels) {
  std::lock_guard lock(impl_->mutex);
  for (const auto& w : impl_->windows) {
    if (w->label() == label) return w;
  }
  if (webview_labels.empty()) webview_labels.push_back(label);
  auto window = std::make_shared<HeadlessWindow>(label, webview_labels);
  for (auto& webview : webview_labels) {
    impl_->webviews.push_back(std::make_shared<HeadlessWebview>(std::move(webview), window));
  }
  impl_->windows.push_back(window);
  return window;
}

void HeadlessApp::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

void HeadlessApp::set_event_sink(std::function<void(const RecordedEvent&)> sink) {
  std::lock_guard lock(impl_->mutex);
  impl_->sink = std::move(sink);
}

std::vector<RecordedEvent> HeadlessApp::events() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->events;
}

void HeadlessApp::clear_events() {
  std::lock_guard lock(impl_->mutex);
  impl_->events.clear();
}

InvokeResponse HeadlessApp::invoke(const std::string& window_label, std::string command, InvokePayload payload,
                                   Headers headers) {
  auto window = create_window(window_label);
  const auto labels = window->webview_labels();
  auto call = std::make_shared<PendingCall>();
  call->message = InvokeMessage{shared_from_this(), labels.empty() ? nullptr : get_webview(labels.front()),
                                std::move(command), std::move(payload), std::move(headers)};
  {
    std::lock_guard lock(impl_->mutex);
    call->handler = impl_->handler;
  }
  auto wait = std::make_shared<AnswerWait>();
  call->wait = wait;
  post_to_main_thread([call] {
    call->delivered = true;
    auto answer = call->wait;
    deliver_invoke(call->handler, std::move(call->message),
                   [answer](InvokeResponse response) { answer->set(std::move(response)); });
  });
  call.reset();
  return wait->wait();
}

std::shared_ptr<Window> HeadlessApp::get_window(std::string_view label) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& w : impl_->windows) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

std::shared_ptr<Webview> HeadlessApp::get_webview(std::string_view label) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& w : impl_->webviews) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Window>> HeadlessApp::windows() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->windows;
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

base::Runtime& HeadlessApp::runtime() const {
  return impl_->options.runtime ? *impl_->options.runtime : base::Runtime::global();
}

base::Result<std::filesystem::path> HeadlessApp::app_data_dir() const {
  if (!impl_->options.app_data_dir.empty()) return impl_->options.app_data_dir;
  auto home = default_data_home();
  if (home.empty()) return base::fail("unknown application data folder: neither XDG_DATA_HOME nor HOME is set");
  return home / impl_->options.identifier;
}

base::Status HeadlessApp::deliver_event(const std::string* target, std::string_view event,
                                        std::string_view payload_json) {
  RecordedEvent recorded{std::string(event), target ? std::optional<std::string>(*target) : std::nullopt,
                         std::string(payload_json)};
  std::function<void(const RecordedEvent&)> sink;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->events.push_back(recorded);
    sink = impl_->sink;
  }
  if (sink) sink(recorded);
  return {};
}

}  // namespace shell
