#pragma once
// The `local_ocr` command over its managed state: the status of the model
// package, its install and removal, the recognition of an image with its
// cancellation, and the opening of the model manager; quick screenshot's
// recognitions and the exit's stop go through the same state. One
// recognition runs at a time, never beside an install or a removal; the
// engine stays loaded until 120 s after the last recognition ended.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/local_ocr/engine/recognize.h"
#include "native_runtime/local_ocr/install/install.h"
#include "os/env.h"
#include "payload/json.h"
#include "payload/ocr_request.h"
#include "payload/record.h"
#include "payload/write.h"
#include "platform/dependency_download/artifacts.h"
#include "platform/onnx_runtime/loader.h"

namespace base {
class Runtime;
}

namespace native_runtime::local_ocr::runtime {

inline constexpr std::string_view kChangedEvent = "local-ocr-changed";
inline constexpr std::string_view kOpenEvent = "local-ocr-open";
inline constexpr std::string_view kForbidden = "ocr:forbidden";
inline constexpr std::string_view kBusy = "ocr:busy";
inline constexpr std::string_view kInvalidInput = "ocr:invalid-input";
inline constexpr std::string_view kWorker = "ocr:worker";
inline constexpr std::uint64_t kMaxImageBytes = 25'165'824;  // 24 MiB decoded
inline constexpr std::chrono::milliseconds kIdleUnloadDelay{120'000};

// The managed state, created empty at start-up; made with make_shared (the
// idle-unload task keeps a weak reference).
struct OcrState : std::enable_shared_from_this<OcrState> {
  // `clock`: monotonic milliseconds, for the early cancels' 60 s.
  explicit OcrState(payload::OcrCancellations::Clock clock)
      : engine_slot(std::make_shared<engine::OcrEngineSlot>()), requests(std::move(clock)) {}

  std::shared_ptr<engine::OcrEngineSlot> engine_slot;
  install::OcrProgressHolder last_progress;
  // The running recognitions' cancel flags, and cancels that came first.
  payload::OcrCancellations requests;
  std::atomic<std::uint64_t> finished_recognitions{0};
  std::atomic<bool> busy{false};
  std::atomic<bool> installing{false};
  // Stops a running install; also the stop flag raised at exit.
  std::atomic<bool> install_cancel{false};
  // Where the tests step into a running recognition.
  engine::RecognitionHooks recognition_hooks;
};

// The status object: the result of "status", "install" and "remove" and the
// payload of "local-ocr-changed".
struct OcrStatus {
  bool ready = false;
  bool installing = false;
  bool busy = false;
  payload::Json progress;  // null, or the last progress payload
  std::string version;
  std::uint64_t download_bytes = 0;
  std::string engine;
  // Whether the download source can give the package (a build's own package
  // folder may lack it), so that the page says so before the user asks.
  bool downloadable = false;
};

// A result already in its JSON form, answered as it is.
struct OcrAnswer {
  std::string json;
};

// What the command needs of the application.
class OcrHost {
 public:
  virtual ~OcrHost() = default;
  virtual os::Env& env() = 0;
  virtual base::Runtime& runtime() = 0;
  virtual platform::onnx_runtime::OnnxRuntimeLoader& loader() = 0;
  // The download server and the waits of the install.
  virtual const platform::dependency_download::DownloadSettings& downloads() = 0;
  // Quick screenshot's check of {"session": …}: "screenshot:expired" unless
  // it names the open capture.
  virtual base::Status verify_capture_session(const payload::Json& probe) = 0;
  // Ends whatever capture is open (its recognitions are cancelled with it).
  virtual void finish_capture() = 0;
  // Un-minimises, shows and focuses the main window; false without one.
  virtual bool show_main_window() = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const std::string& payload) = 0;
  virtual void emit_all(std::string_view event, const std::string& payload) = 0;
};

// The product data folder's error when there is none.
base::Result<OcrStatus> ocr_status(OcrState& state, os::Env& env,
                                   const platform::dependency_download::DownloadSettings& downloads);

// The whole command, for the window `label`.
base::Result<OcrAnswer> local_ocr(OcrState& state, OcrHost& host, std::string_view label,
                                  const payload::OcrRequest& request);

// One recognition of `image` for the window `label` under `request_id`.
base::Result<engine::OcrResultJson> run_ocr_with_state(OcrState& state, OcrHost& host, std::string_view label,
                                                       std::string_view request_id,
                                                       std::span<const std::uint8_t> image);

// Sets the cancel flags of the window's running recognitions.
void cancel_ocr_requests_for_window(OcrState& state, std::string_view label);

// At exit: the install stopped, every recognition cancelled, the engine
// released unless a recognition holds it. Never waits.
void stop_local_ocr(OcrState& state);

}  // namespace native_runtime::local_ocr::runtime

template <>
struct payload::RecordTraits<native_runtime::local_ocr::runtime::OcrStatus> {
  using T = native_runtime::local_ocr::runtime::OcrStatus;
  static constexpr std::string_view name = "OcrStatus";
  static constexpr auto fields =
      std::tuple{payload::field("ready", &T::ready),
                 payload::field("installing", &T::installing),
                 payload::field("busy", &T::busy),
                 payload::field("progress", &T::progress),
                 payload::field("version", &T::version),
                 payload::field("downloadBytes", &T::download_bytes),
                 payload::field("engine", &T::engine),
                 payload::field("downloadable", &T::downloadable)};
};

template <>
struct payload::Writer<native_runtime::local_ocr::runtime::OcrAnswer> {
  static void write(std::string& out, const native_runtime::local_ocr::runtime::OcrAnswer& answer) {
    out += answer.json;
  }
};
