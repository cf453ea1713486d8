#pragma once
// The whole recognition of one picture, and the job a recognition request
// runs: the engine slot held for the whole recognition, the models verified
// and the engine opened when the slot is empty, the engine kept afterwards.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "native_runtime/local_ocr/engine/engine.h"
#include "native_runtime/local_ocr/engine/results.h"
#include "os/env.h"

namespace native_runtime::local_ocr::engine {

inline constexpr std::size_t kMaxResultCharacters = 100'000;

// Where the tests and the benchmark step into a recognition.
struct RecognitionHooks {
  // Sees (and may change) all the boxes once detection is done; set, the
  // boxes wait for it instead of being read as each tile settles them.
  std::function<void(std::vector<OcrBox>& boxes)> boxes_detected;
  ModelInputHook model_input;
  // How many lines are read at once; 0 is line_readers().
  std::size_t line_threads = 0;
};

// Errors: those of the picture's preparation, of detection and recognition,
// the deadline's (checked first, before every tile and box and before the
// rules), "ocr:too-complex" when the lines hold more than 100,000 characters.
// The time runs on the Env's monotonic clock.
base::Result<OcrTextResult> recognize_text(const OcrEngine& engine, std::span<const std::uint8_t> image_bytes,
                                           const std::atomic<bool>& cancel, const os::Env& clock,
                                           const RecognitionHooks& hooks = {});

// The engine a process keeps between recognitions; its lock is held for the
// whole of one.
struct OcrEngineSlot {
  std::mutex mutex;
  std::optional<OcrEngine> engine;
};

// The result's JSON text, keys in their order (which a JSON value with
// sorted keys would lose); answered as it is.
struct OcrResultJson {
  std::string text;
};

// "ocr:cancelled" at once when the flag is set (the slot is not locked);
// then under the slot's lock: the package verified and the engine opened if
// the slot is empty, the recognition, its JSON ("ocr:result" when that
// fails).
base::Result<OcrResultJson> run_recognition_job(OcrEngineSlot& slot, platform::onnx_runtime::OnnxRuntimeLoader& loader,
                                                os::Env& env, const std::filesystem::path& model_folder,
                                                std::span<const std::uint8_t> image_bytes,
                                                const std::atomic<bool>& cancel, const RecognitionHooks& hooks = {});

}  // namespace native_runtime::local_ocr::engine
