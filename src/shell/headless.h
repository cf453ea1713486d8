#pragma once
// A shell backend without a display: windows are records with labels, events
// are recorded (and optionally passed to a sink as they happen), and a thread
// of its own stands in for the main thread's event loop. Used by the IPC probe
// and by tests.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/invoke.h"

namespace shell {

struct RecordedEvent {
  std::string name;
  std::optional<std::string> target;  // none: sent to every window
  std::string payload_json;
};

struct HeadlessOptions {
  // Runtime of the asynchronous commands; the global one when null.
  base::Runtime* runtime = nullptr;
  // Empty: $XDG_DATA_HOME (else $HOME/.local/share) joined with the identifier.
  std::filesystem::path app_data_dir;
  std::string identifier = "com.plovarix.desktop";
};

class HeadlessApp final : public AppHandle, public std::enable_shared_from_this<HeadlessApp> {
 public:
  static std::shared_ptr<HeadlessApp> create(HeadlessOptions options = {});
  ~HeadlessApp() override;

  // A window hosting webviews with the given labels; none given means one
  // webview labelled like the window. An existing label is returned as it is.
  std::shared_ptr<Window> create_window(const std::string& label, std::vector<std::string> webview_labels = {});

  void set_invoke_handler(InvokeHandler handler);
  void set_event_sink(std::function<void(const RecordedEvent&)> sink);
  std::vector<RecordedEvent> events() const;
  void clear_events();

  // Delivers one call from the window's first webview on the main thread and
  // waits for its answer. A missing window is created first.
  InvokeResponse invoke(const std::string& window_label, std::string command, InvokePayload payload,
                        Headers headers = {});

  // Stops the main-thread loop; tasks still queued are dropped.
  void stop_main_loop();

  std::shared_ptr<Window> get_window(std::string_view label) const override;
  std::shared_ptr<Webview> get_webview(std::string_view label) const override;
  std::vector<std::shared_ptr<Window>> windows() const override;
  bool is_main_thread() const override;
  void post_to_main_thread(std::function<void()> task) override;
  base::Runtime& runtime() const override;
  base::Result<std::filesystem::path> app_data_dir() const override;

 protected:
  base::Status deliver_event(const std::string* target, std::string_view event, std::string_view payload_json) override;

 private:
  explicit HeadlessApp(HeadlessOptions options);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
