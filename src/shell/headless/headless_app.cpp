// The headless application: windows and webviews by label, the calls and
// events that pass through it, and the exit that a test can wait for.
#include "shell/headless/internal.h"

#include "base/runtime.h"

namespace shell {
namespace {

// Runs the windowless application on a loop thread that plays the main thread. A call or an exit
// request becomes a task posted to that loop, while an emitted event is recorded on the thread
// that delivers it. One mutex in the shared state guards the handlers, the records, the windows
// and the exit code; handlers and the sink are copied under it and run after it is released, so
// they can call back into the application. A caller of invoke blocks on a one-shot answer slot,
// which the responder or the dropped task fills.
struct AnswerWait {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<InvokeResponse> response;

  void set(InvokeResponse value) {
    {
      std::lock_guard lock(mutex);
      // The first answer wins; a later one is discarded.
      if (response) return;
      response = std::move(value);
    }
    ready.notify_all();
  }
  InvokeResponse wait() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return response.has_value(); });
    // Moves the answer out, so a slot serves a single wait.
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
  // Runs when the last reference goes. If the task was destroyed without running, this is what
  // releases the blocked caller, with an error answer.
  ~PendingCall() {
    if (!delivered) wait->set(ErrorAnswer{std::string(kMainThreadTaskDropped)});
  }
};

}  // namespace

std::shared_ptr<HeadlessApp> HeadlessApp::create(HeadlessOptions options) {
  return std::shared_ptr<HeadlessApp>(new HeadlessApp(std::move(options)));
}

HeadlessApp::HeadlessApp(HeadlessOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  use_env(impl_->options.env);
  set_info(AppInfo{impl_->options.identifier, "plovarix-desktop", impl_->options.version});
  // Started last, once the options, environment and app info are in place.
  impl_->loop_thread = headless_detail::start_main_loop(impl_->loop);
}

HeadlessApp::~HeadlessApp() { stop_main_loop(); }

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
  // Cleared under the same lock as the events, so neither list keeps entries from before the call.
  impl_->deliveries.clear();
}

std::vector<RecordedDelivery> HeadlessApp::deliveries() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->deliveries;
}

void HeadlessApp::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->window_handler = std::move(handler);
}

void HeadlessApp::set_run_event_handler(RunEventHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->run_handler = std::move(handler);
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
    // The handler is fixed here: replacing it later does not affect a call already queued.
    call->handler = impl_->handler;
  }
  auto wait = std::make_shared<AnswerWait>();
  call->wait = wait;
  post_to_main_thread([call] {
    // Set before the handler runs, because from here on the answer comes through the responder and
    // the destructor must stay silent.
    call->delivered = true;
    auto answer = call->wait;
    deliver_invoke(call->handler, std::move(call->message),
                   [answer](InvokeResponse response) { answer->set(std::move(response)); });
  });
  // Leaves the queued task as the sole owner. If this reference were kept, a dropped task would
  // not destroy the call and the wait below would never end.
  call.reset();
  return wait->wait();
}

std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->exit_code;
}

std::optional<int> HeadlessApp::wait_for_exit(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // The predicate also covers an exit that happened before the wait; on timeout the result is
  // empty.
  impl_->exit_seen.wait_for(lock, timeout, [&] { return impl_->exit_code.has_value(); });
  return impl_->exit_code;
}

std::vector<std::optional<int>> HeadlessApp::exit_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->exit_requests;
}

// Asks first, then exits. If the handler prevents request 3 and lets request 0 pass, exit_requests
// holds 3 and 0 while exit_code is 0.
void HeadlessApp::request_exit(int code) {
  auto self = shared_from_this();
  post_to_main_thread([self, code] {
    RunEventHandler handler;
    {
      std::lock_guard lock(self->impl_->mutex);
      if (self->impl_->exit_code) return;  // the loop is over already
      self->impl_->exit_requests.push_back(code);
      handler = self->impl_->run_handler;
    }
    ExitRequest request(code);
    RunEvent requested{RunEventKind::ExitRequested, &request};
    if (handler) handler(*self, requested);
    if (request.prevented()) return;
    RunEvent exit{RunEventKind::Exit, nullptr};
    if (handler) handler(*self, exit);
    {
      std::lock_guard lock(self->impl_->mutex);
      // Published only after the handler has seen Exit, so a woken waiter knows that handler call
      // has returned.
      self->impl_->exit_code = code;
    }
    self->impl_->exit_seen.notify_all();
  });
}

std::shared_ptr<Window> HeadlessApp::get_window(std::string_view label) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->find_window(label);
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
  return {impl_->windows.begin(), impl_->windows.end()};
}

base::Result<std::vector<Monitor>> HeadlessApp::monitors() const { return impl_->options.monitors; }

base::Runtime& HeadlessApp::runtime() const {
  return impl_->options.runtime ? *impl_->options.runtime : base::Runtime::global();
}

base::Result<std::filesystem::path> HeadlessApp::app_data_dir() const {
  if (!impl_->options.app_data_dir.empty()) return impl_->options.app_data_dir;
  return default_app_data_dir();
}

base::Status HeadlessApp::deliver_event(const std::string* target, std::string_view event,
                                        std::string_view payload_json) {
  RecordedEvent recorded{std::string(event), target ? std::optional<std::string>(*target) : std::nullopt,
                         std::string(payload_json)};
  // The page handlers it reaches: every listening webview, or those of the target window.
  auto include = [this, target](const std::string& webview) {
    if (!target) return true;
    if (webview == *target) return true;
    auto view = get_webview(webview);
    auto window = view ? view->window() : nullptr;
    return window && window->label() == *target;
  };
  // Worked out before locking, since the filter calls get_webview, which takes the same mutex.
  auto reached = listeners().targets(event, include);
  std::function<void(const RecordedEvent&)> sink;
  {
    std::lock_guard lock(impl_->mutex);
    // Recorded even when no webview listens; deliveries gain one entry per webview reached.
    impl_->events.push_back(recorded);
    for (auto& t : reached) {
      impl_->deliveries.push_back({t.webview_label, std::string(event), std::move(t.ids), std::string(payload_json)});
    }
    sink = impl_->sink;
  }
  if (sink) sink(recorded);
  return {};
}

}  // namespace shell
