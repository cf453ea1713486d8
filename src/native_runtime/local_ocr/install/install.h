#pragma once
// The install of the text-recognition package: the three files downloaded
// into a staging folder (resumed from their partial files, each checked by
// size and SHA-256), the engine opened once as a test, the licence, the
// manifest and the "ready" marker written, and the staging folder swapped in
// for the model folder, the old one kept until the new one is in place.
// Progress goes to the main window as "local-ocr-progress".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/local_ocr/engine/recognize.h"
#include "os/env.h"
#include "payload/json.h"
#include "platform/dependency_download/artifacts.h"
#include "platform/onnx_runtime/loader.h"

namespace base {
class Runtime;
}

namespace native_runtime::local_ocr::install {

inline constexpr std::string_view kProgressEvent = "local-ocr-progress";
inline constexpr std::string_view kMainWindow = "main";

inline constexpr std::string_view kDownloadError = "ocr:download";
inline constexpr std::string_view kCancelledError = "ocr:cancelled";
inline constexpr std::string_view kModelLoadError = "ocr:model-load";

inline constexpr std::chrono::milliseconds kConnectTimeout{20000};
inline constexpr std::uint64_t kProgressIntervalMillis = 100;

// Below a download source: "models/ocr/pp-ocrv5-mobile/onnx-20261106-r1/".
std::string ocr_download_path(std::string_view file_name);

// Whether the download server of `downloads` holds every file of the package.
bool ocr_package_downloadable(const platform::dependency_download::DownloadSettings& downloads);

// The latest "local-ocr-progress" payload; null until an install reports.
struct OcrProgressHolder {
  std::mutex mutex;
  payload::Json value;

  payload::Json get() {
    std::lock_guard lock(mutex);
    return value;
  }
};

// What an install works with besides the state it was handed.
struct OcrInstallTools {
  os::Env& env;
  // The partial files' opens and the engine test run on its blocking pool.
  base::Runtime& runtime;
  platform::onnx_runtime::OnnxRuntimeLoader& loader;
  // One wait (reply headers, or one body piece) at most; 20 s in the program.
  std::chrono::milliseconds wait_timeout = platform::dependency_download::kDependencyWaitTimeout;
  // The downloads' proxy, as the shared downloader's settings give it.
  std::optional<std::string> proxy;
  // Sends an event with its JSON payload to one window.
  std::function<void(std::string_view label, std::string_view event, const std::string& payload)> emit_to;
};

// "dependency-download:storage" is "ocr:storage", "dependency-download:cancelled"
// is "ocr:cancelled", every other code "ocr:download".
std::string map_ocr_download_error(std::string_view code);

// {"phase", "received", "total"} kept in the holder under its lock, then sent
// to the main window alone.
void emit_ocr_progress(OcrInstallTools& tools, OcrProgressHolder& holder, std::string_view phase,
                       std::uint64_t received);

// The full check of the folder's files, then the engine opened and dropped.
base::Status test_ocr_engine(OcrInstallTools& tools, const std::filesystem::path& model_folder);

// Every source is a base URL without a trailing slash, tried in order.
// Errors: "ocr:storage", "ocr:cancelled", "ocr:download", "ocr:checksum",
// "ocr:model-load" and the engine's opening codes. Nothing is cleaned up
// after a failure: the next install resumes from the partial files.
base::Status install_ocr_models(OcrInstallTools& tools, const std::filesystem::path& ocr_root,
                                const std::vector<std::string>& sources, const std::atomic<bool>& cancel,
                                OcrProgressHolder& progress, engine::OcrEngineSlot& slot);

}  // namespace native_runtime::local_ocr::install
