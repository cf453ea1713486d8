/*
 * Runs the command inside the test process and turns its effects into values a test can compare.
 * call() reads a JSON request into its typed form, passes it with a shared OcrState and a host to
 * local_ocr, and folds the outcome into an Answer. While the command runs it calls back into
 * RecordingHost, which hands out the environment, loader and download settings, checks capture
 * sessions, and stores emitted events behind a mutex. State and host both refer to the caller's
 * os::Env, so that must outlive them. The package has to be served or put in place before a call
 * that needs it.
 */
#pragma once
// What the suites of the `local_ocr` command share: a temporary home, the
// package files the build made (served by the scripted download server or
// put in place as an install leaves them), one runtime loader for the test
// process, and a host that records what the command asks of the application.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "fixtures/download_server/download_server.h"
#include "native_runtime/local_ocr/ocr_fixtures.h"
#include "native_runtime/local_ocr/package/manifest.h"
#include "native_runtime/local_ocr/runtime/runtime.h"
#include "os/system_env.h"
#include "payload/json.h"
#include "platform/dependency_download/artifacts.h"
#include "platform/onnx_runtime/loader.h"
#include "support/temp_home.h"

namespace ocr_runtime_test {

namespace fs = std::filesystem;
namespace ocr = native_runtime::local_ocr::runtime;
namespace pkg = native_runtime::local_ocr::package;
using payload::Json;

using ocr_test::kPackage;
// Just the files copied from the built package; put_installed_package writes the manifest, the
// ready marker and the licence from constants.
inline const std::vector<std::string> kPackageFiles = {"det.onnx", "rec.onnx", "dictionary.json"};

// Loaded once per process, as in the program.
using ocr_test::loader;

// The package's files below the server's root, where the install asks for them.
inline void serve_package(download_test::DownloadServer& server) {
  const fs::path folder = server.root() / "models/ocr/pp-ocrv5-mobile/onnx-20261106-r1";
  fs::create_directories(folder);
  // copy_file without options throws when the target exists, so a server root can be filled once.
  for (const auto& name : kPackageFiles) fs::copy_file(kPackage / name, folder / name);
}

inline void write_text(const fs::path& path, std::string_view text) {
  // Binary mode keeps the bytes as given: no newline is translated on any platform.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The model folder as a finished install leaves it.
inline void put_installed_package(const fs::path& model_folder) {
  fs::create_directories(model_folder);
  for (const auto& name : kPackageFiles) fs::copy_file(kPackage / name, model_folder / name);
  write_text(model_folder / "manifest.json", pkg::kOcrManifestText);
  // The marker holds the same text as manifest.json, not an empty file.
  write_text(model_folder / "ready", pkg::kOcrManifestText);
  write_text(model_folder / "LICENSE-Apache-2.0.txt", pkg::kOcrLicenceText);
}

struct Emitted {
  std::optional<std::string> target;  // none: every window
  std::string name;
  Json payload;
};

// Calls may arrive from a test's second thread, hence the mutex. The public fields are plain:
// tests read them once the call that changes them has returned.
class RecordingHost final : public ocr::OcrHost {
 public:
  explicit RecordingHost(os::Env& env) : env_(env) { downloads_.proxy = ""; }

  os::Env& env() override { return env_; }
  base::Runtime& runtime() override { return base::Runtime::global(); }
  platform::onnx_runtime::OnnxRuntimeLoader& loader() override { return ocr_test::loader(); }
  const platform::dependency_download::DownloadSettings& downloads() override { return downloads_; }
  base::Status verify_capture_session(const Json& probe) override {
    std::lock_guard lock(mutex_);
    // A probe without a session yields null here, which is not an unsigned number, so it fails
    // like a wrong one. With session 7 open, 7 passes and 8 is expired.
    if (capture_session && probe.value("session", Json()).is_number_unsigned() &&
        probe["session"].get<std::uint64_t>() == *capture_session) {
      return base::ok();
    }
    return base::fail("screenshot:expired");
  }
  void finish_capture() override {
    {
      std::lock_guard lock(mutex_);
      capture_session.reset();
      ++captures_finished;
    }
    // Called after the lock is released: the mutex is not recursive, so a callback that used the
    // host, say events(), would otherwise block for good.
    if (on_finish_capture) on_finish_capture();
  }
  bool show_main_window() override {
    std::lock_guard lock(mutex_);
    if (!has_main_window) return false;
    ++main_window_shown;
    return true;
  }
  void emit_to(std::string_view label, std::string_view event, const std::string& payload) override {
    record(std::string(label), event, payload);
  }
  void emit_all(std::string_view event, const std::string& payload) override {
    record(std::nullopt, event, payload);
  }

  // downloads() returns a reference to these settings, so set them before the call that downloads.
  void set_server(const std::string& base_url) { downloads_.server.base_url = base_url; }
  void set_wait_timeout(std::chrono::milliseconds timeout) { downloads_.wait_timeout = timeout; }
  void open_capture(std::uint64_t session) {
    std::lock_guard lock(mutex_);
    capture_session = session;
  }
  std::vector<Emitted> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Emitted> events_named(std::string_view name) {
    std::vector<Emitted> named;
    // events() takes the lock and returns a copy; locking here as well would deadlock.
    for (auto& each : events()) {
      if (each.name == name) named.push_back(each);
    }
    return named;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  std::mutex mutex_;
  std::optional<std::uint64_t> capture_session;
  int captures_finished = 0;
  bool has_main_window = true;
  int main_window_shown = 0;
  std::function<void()> on_finish_capture;

 private:
  void record(std::optional<std::string> target, std::string_view event, const std::string& payload) {
    std::lock_guard lock(mutex_);
    // Parsed at once, so a payload that is not JSON fails at the emit and tests compare values
    // rather than text.
    events_.push_back({std::move(target), std::string(event), Json::parse(payload)});
  }

  os::Env& env_;
  platform::dependency_download::DownloadSettings downloads_;
  std::vector<Emitted> events_;
};

inline std::shared_ptr<ocr::OcrState> make_state(os::Env& env) {
  // The state reads time through env, so a test with a manual clock decides when its timeouts
  // pass.
  return std::make_shared<ocr::OcrState>([&env] { return env.monotonic_millis(); });
}

// One call of the command; the answer's text or its error.
struct Answer {
  bool ok = false;
  std::string text;
  // A failed call gives null rather than a parse error on its error code.
  Json json() const { return ok ? Json::parse(text) : Json(); }
};

inline Answer call(ocr::OcrState& state, ocr::OcrHost& host, std::string_view window, const Json& request) {
  auto read = payload::read_ocr_request(request);
  // The prefix tells a request that never reached the command from an error the command answered.
  if (!read) return {false, "invalid request: " + read.error()};
  auto answer = ocr::local_ocr(state, host, window, *read);
  if (!answer) return {false, answer.error()};
  return {true, answer->json};
}

inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator has no set order; sorting lets a test compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace ocr_runtime_test
