#pragma once
// Calls into the real command layer from a test: a headless application with
// its own runtime (whose workers can be held, to see what happens before an
// asynchronous task runs), the dispatcher as its invoke handler, and tool
// services over a temporary home (one for the test program, unless a test
// gives an Env of its own).
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "app/ipc/dispatcher.h"
#include "app/ipc/managed_states.h"
#include "app/services/tool_services.h"
#include "base/runtime.h"
#include "payload/json.h"
#include "shell/headless/headless_app.h"
#include "shell/invoke.h"
#include "shell/webview.h"
#include "shell/window.h"
#include "support/temp_home.h"

namespace ipc_test {

// The temporary home the suites' harnesses share, made at first use.
inline test_support::TempHome& suite_home() {
  static test_support::TempHome home("ipc-test");
  return home;
}

struct Outcome {
  bool answered_at_return = false;
  shell::InvokeResponse response;
};

inline std::string error_of(const shell::InvokeResponse& r) {
  if (const auto* e = std::get_if<shell::ErrorAnswer>(&r)) return e->message;
  return "<not an error>";
}
inline std::string json_of(const shell::InvokeResponse& r) {
  if (const auto* j = std::get_if<shell::JsonAnswer>(&r)) return j->text;
  if (const auto* e = std::get_if<shell::ErrorAnswer>(&r)) return "<error: " + e->message + ">";
  return "<bytes>";
}

class Harness {
 public:
  static constexpr unsigned kWorkers = 2;

  explicit Harness(bool with_states = true, std::filesystem::path data_dir = "/nonexistent/plovarix-test-data",
                   os::Env* env = nullptr)
      : runtime_(kWorkers) {
    shell::HeadlessOptions options;
    options.runtime = &runtime_;
    options.app_data_dir = std::move(data_dir);
    options.env = env ? env : &suite_home().env();
    app_ = shell::HeadlessApp::create(options);
    if (with_states) {
      app::ipc::register_managed_states(app_->states(), app_->env());
      app::services::install_tool_services(*app_, std::make_shared<app::services::ToolServices>(app_->env()));
    }
    app_->set_invoke_handler(app::ipc::dispatch_ipc_command);
    app_->create_window("main");
  }
  ~Harness() {
    release();
    app_->stop_main_loop();
  }

  shell::HeadlessApp& app() { return *app_; }
  base::Runtime& runtime() { return runtime_; }

  // Dispatches on the calling thread (as the shell does) and waits for the answer.
  Outcome call(const std::string& window, std::string command, shell::InvokePayload payload,
               shell::Headers headers = {}) {
    auto pending = start(window, std::move(command), std::move(payload), std::move(headers));
    Outcome out;
    out.answered_at_return = pending.answered_at_return;
    out.response = pending.answer.get();
    return out;
  }
  Outcome call(std::string command, payload::Json args) { return call("main", std::move(command), std::move(args)); }

  struct Pending {
    bool answered_at_return = false;
    std::future<shell::InvokeResponse> answer;
  };
  Pending start(const std::string& window, std::string command, shell::InvokePayload payload,
                shell::Headers headers = {}) {
    auto w = app_->create_window(window);
    auto promise = std::make_shared<std::promise<shell::InvokeResponse>>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Pending pending;
    pending.answer = promise->get_future();
    // JSON arguments travel as body text, as the shell hands them over.
    if (const auto* json = std::get_if<payload::Json>(&payload)) {
      payload = std::move(*payload::JsonBody::index(json->dump()));
    }
    shell::InvokeMessage message{app_, app_->get_webview(w->webview_labels().front()), std::move(command),
                                 std::move(payload), std::move(headers)};
    shell::deliver_invoke(app::ipc::dispatch_ipc_command, std::move(message),
                          [promise, answered](shell::InvokeResponse response) {
                            *answered = true;
                            promise->set_value(std::move(response));
                          });
    pending.answered_at_return = *answered;
    return pending;
  }

  // Occupies every worker of the runtime until release().
  void hold() {
    std::unique_lock lock(mutex_);
    if (held_) return;
    held_ = true;
    started_ = 0;
    for (unsigned i = 0; i < kWorkers; ++i) {
      runtime_.spawn([this] {
        std::unique_lock l(mutex_);
        ++started_;
        changed_.notify_all();
        changed_.wait(l, [this] { return !held_; });
        --started_;
        changed_.notify_all();
      });
    }
    changed_.wait(lock, [this] { return started_ == kWorkers; });
  }
  // Returns once every holding task has let its worker go.
  void release() {
    std::unique_lock lock(mutex_);
    held_ = false;
    changed_.notify_all();
    changed_.wait(lock, [this] { return started_ == 0; });
  }

 private:
  base::Runtime runtime_;
  std::shared_ptr<shell::HeadlessApp> app_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  unsigned started_ = 0;
};

}  // namespace ipc_test
