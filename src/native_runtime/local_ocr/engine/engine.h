#pragma once
// The text-recognition engine: the detection and recognition sessions and the
// dictionary of the recognition classes, opened from one model folder
// ("det.onnx", "rec.onnx", "dictionary.json"). Both sessions run on the CPU
// provider only, with all graph optimisations, two intra-op threads, one
// inter-op thread and the provider's memory arena off.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/local_ocr/package/manifest.h"
#include "os/env.h"
#include "platform/onnx_runtime/loader.h"
#include "platform/onnx_runtime/runtime.h"

namespace native_runtime::local_ocr::engine {

// How the engine names itself (the weights are the mobile PP-OCR networks).
inline constexpr std::string_view kEngineId = package::kOcrEngineId;

inline constexpr std::string_view kDetectionModelFile = "det.onnx";
inline constexpr std::string_view kRecognitionModelFile = "rec.onnx";
inline constexpr std::string_view kDictionaryFile = "dictionary.json";

inline constexpr std::size_t kMinDictionaryEntries = 100;
inline constexpr std::size_t kMaxDictionaryEntries = 40000;
inline constexpr std::size_t kMaxDictionaryEntryBytes = 32;

struct OcrEngine {
  platform::onnx_runtime::Session det;
  platform::onnx_runtime::Session rec;
  // Entry i is the text of recognition class i; entry 0 is the CTC blank "".
  std::vector<std::string> dictionary;
  // Makes the tensors the sessions run on.
  std::shared_ptr<const platform::onnx_runtime::OnnxRuntime> runtime;
};

platform::onnx_runtime::SessionSettings ocr_session_settings();

enum class OcrModel { Detection, Recognition };

// Shown each model input just before its run: the detector's by tile, the
// recogniser's by box (the box's place in the detector's order). The
// benchmark records them to run the models bare on the same tensors. It may
// be called from several threads at once.
using ModelInputHook = std::function<void(OcrModel model, std::size_t index, std::span<const std::int64_t> dimensions,
                                          std::span<const float> values)>;

// The dictionary's entries: one JSON array of strings (white space around it
// allowed), 100 to 40000 entries, entry 0 "", none over 32 bytes of UTF-8.
// Anything else is "ocr:model-dictionary".
base::Result<std::vector<std::string>> read_ocr_dictionary(std::string_view bytes);

// Errors: "ocr:runtime-unavailable" (the runtime did not load, whatever the
// reason), "ocr:not-installed" (no readable dictionary), "ocr:model-dictionary",
// "ocr:model-load" (a session could not be built).
base::Result<OcrEngine> open_ocr_engine(platform::onnx_runtime::OnnxRuntimeLoader& loader, os::Env& env,
                                        const std::filesystem::path& model_folder);

// When a recognition began and what may end it early: the cancel flag of its
// request, and 120 seconds on the Env's monotonic clock.
class OcrDeadline {
 public:
  static constexpr std::uint64_t kLimitMillis = 120'000;

  OcrDeadline(const std::atomic<bool>& cancel, const os::Env& clock)
      : cancel_(cancel), clock_(clock), started_ms_(clock.monotonic_millis()) {}

  // "ocr:cancelled" when the flag is set, else "ocr:timeout" once more than
  // 120 s have passed (120 s exactly still passes).
  base::Status check() const;

 private:
  const std::atomic<bool>& cancel_;
  const os::Env& clock_;
  std::uint64_t started_ms_;
};

base::Status check_ocr_deadline(const OcrDeadline& deadline);

}  // namespace native_runtime::local_ocr::engine
