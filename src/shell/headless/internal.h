#pragma once
// Pieces of the headless backend shared by its source files.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/headless/headless_app.h"
#include "shell/main_thread.h"
#include "shell/native_window.h"
#include "shell/webview.h"
#include "shell/window.h"

namespace shell::headless_detail {

// State shared by a window record, its native stand-in and the application.
struct WindowRecord {
  mutable std::mutex mutex;
  HeadlessWindowState state;
  HeadlessFaults faults;
  bool destroyed = false;
  std::vector<Monitor> monitors;
  // Hooks on the platform window, called on the main thread only.
  std::vector<std::pair<std::uint32_t, std::shared_ptr<NativeSubclass>>> subclasses;

  // Under the lock.
  std::optional<Monitor> monitor() const {
    if (faults.current_monitor) return *faults.current_monitor;
    if (monitors.empty()) return std::nullopt;
    return monitors.front();
  }
  double scale() const {
    auto m = monitor();
    return m && m->scale_factor > 0 ? m->scale_factor : 1.0;
  }
  bool gone() const { return state.native_gone || destroyed; }
};

// The platform window behind a record.
std::shared_ptr<NativeWindow> make_native_window(std::shared_ptr<WindowRecord> record, std::uint64_t handle);

// On the main thread: the hooks see the change; Destroyed is their last.
void deliver_native_event(const std::shared_ptr<WindowRecord>& record, std::uint64_t handle, NativeEventKind kind);

class HeadlessWebview final : public Webview {
 public:
  HeadlessWebview(std::string label, std::weak_ptr<Window> window, std::weak_ptr<HeadlessApp> app)
      : label_(std::move(label)), window_(std::move(window)), app_(std::move(app)) {}
  const std::string& label() const override { return label_; }
  std::shared_ptr<Window> window() const override { return window_.lock(); }
  std::string url() const override;
  bool page_alive() const override;
  void set_alive(bool alive);
  void set_loaded(bool loaded);
  void call_function(std::string body, ScriptArguments arguments, ScriptDone done) override;

 private:
  std::string label_;
  std::weak_ptr<Window> window_;
  std::weak_ptr<HeadlessApp> app_;
  mutable std::mutex mutex_;
  bool alive_ = true;
  bool loaded_ = true;
};

class HeadlessTray final : public TrayIcon {
 public:
  explicit HeadlessTray(TrayIconOptions options) : options_(std::move(options)) {}
  const std::string& id() const override { return options_.id; }
  base::Status set_menu(std::shared_ptr<Menu> menu) override;
  std::shared_ptr<Menu> menu() const override;
  base::Status set_tooltip(std::optional<std::string> tooltip) override;
  TrayIconOptions options() const;
  bool reachable() const override { return reachable_.load(); }
  void set_reachable(bool value) { reachable_.store(value); }

 private:
  mutable std::mutex mutex_;
  TrayIconOptions options_;
  std::atomic<bool> reachable_{true};
};

class HeadlessShortcuts final : public GlobalShortcuts {
 public:
  base::Status register_hotkey(const Hotkey& hotkey, HotkeyHandler handler) override;
  base::Status unregister_hotkey(const Hotkey& hotkey) override;
  bool is_registered(const Hotkey& hotkey) const override;
  HotkeyHandler find(const Hotkey& hotkey) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<Hotkey, HotkeyHandler>> entries_;
};

// The stand-in for the main thread: one thread draining a task queue. Shared
// with the thread so that the loop may outlive the application object.
struct MainLoop {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::thread::id id;

  void run();
};

// Starts the loop's thread and returns once the loop knows its thread.
std::thread start_main_loop(std::shared_ptr<MainLoop> loop);

// Runs `work` on the loop and waits (directly when already there).
template <class F>
void on_loop(HeadlessApp& app, F work) {
  base::ignore_result(run_on_main_thread(app, std::move(work)), "a stopped loop has no window left to change");
}

}  // namespace shell::headless_detail

namespace shell {

struct HeadlessApp::Impl {
  HeadlessOptions options;
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Window>> windows;  // HeadlessWindow each (window.cpp)
  std::vector<std::shared_ptr<headless_detail::HeadlessWebview>> webviews;
  InvokeHandler handler;
  std::function<void(const RecordedEvent&)> sink;
  std::vector<RecordedEvent> events;
  std::vector<RecordedDelivery> deliveries;
  WindowEventHandler window_handler;
  RunEventHandler run_handler;
  std::vector<std::shared_ptr<headless_detail::HeadlessTray>> trays;
  ScriptHandler script_handler;
  std::vector<RecordedScript> scripts;
  headless_detail::HeadlessShortcuts shortcuts;
  std::vector<std::optional<int>> exit_requests;
  std::optional<int> exit_code;
  mutable std::condition_variable exit_seen;
  std::uint64_t next_handle = 0x400001;
  std::shared_ptr<headless_detail::MainLoop> loop = std::make_shared<headless_detail::MainLoop>();
  std::thread loop_thread;

  std::shared_ptr<Window> find_window(std::string_view label) const {
    for (const auto& w : windows) {
      if (w->label() == label) return w;
    }
    return nullptr;
  }
  void remove_window(const std::string& label) {
    std::lock_guard lock(mutex);
    std::erase_if(windows, [&](const auto& w) { return w->label() == label; });
    std::erase_if(webviews, [&](const auto& v) {
      auto window = v->window();
      return !window || window->label() == label;
    });
  }
};

}  // namespace shell
