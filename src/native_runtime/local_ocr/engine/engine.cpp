#include "native_runtime/local_ocr/engine/engine.h"

#include <cerrno>

#include "base/log.h"
#include "native_runtime/local_ocr/engine/errors.h"
#include "os/memory.h"
#include "payload/json.h"

namespace native_runtime::local_ocr::engine {

namespace {

constexpr std::string_view kLogTarget = "native_runtime::local_ocr::engine";

// A dictionary is a few hundred kilobytes; one far larger is no dictionary.
constexpr std::size_t kMaxDictionaryFileBytes = 64u << 20;

}  // namespace

platform::onnx_runtime::SessionSettings ocr_session_settings() {
  platform::onnx_runtime::SessionSettings settings;
  settings.graph_optimization_level = 99;
  settings.intra_op_threads = 2;
  settings.inter_op_threads = 1;
  settings.cpu_arena = false;
  // A page's recognition alternates between short operators; spinning
  // threads would double its CPU time for no wall time worth having.
  settings.intra_op_spinning = false;
  // Buffers planned as one block per input shape: every new line width would
  // plan (and map) a block of its own.
  settings.disable_memory_pattern = true;
  return settings;
}

base::Result<std::vector<std::string>> read_ocr_dictionary(std::string_view bytes) {
  // The parser would skip a byte-order mark, which is not white space.
  if (bytes.starts_with("\xEF\xBB\xBF")) return base::fail(std::string(kModelDictionary));
  const payload::Json parsed = payload::Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return base::fail(std::string(kModelDictionary));
  if (parsed.size() < kMinDictionaryEntries || parsed.size() > kMaxDictionaryEntries) {
    return base::fail(std::string(kModelDictionary));
  }
  std::vector<std::string> entries;
  entries.reserve(parsed.size());
  for (const payload::Json& entry : parsed) {
    if (!entry.is_string()) return base::fail(std::string(kModelDictionary));
    const auto& text = entry.get_ref<const std::string&>();
    if (text.size() > kMaxDictionaryEntryBytes) return base::fail(std::string(kModelDictionary));
    entries.push_back(text);
  }
  if (!entries[0].empty()) return base::fail(std::string(kModelDictionary));
  return entries;
}

base::Result<OcrEngine> open_ocr_engine(platform::onnx_runtime::OnnxRuntimeLoader& loader, os::Env& env,
                                        const std::filesystem::path& model_folder) {
  auto runtime = loader.runtime();
  if (!runtime) return base::fail(std::string(kRuntimeUnavailable));

  auto bytes = env.read_file(model_folder / kDictionaryFile, kMaxDictionaryFileBytes, os::Follow::Yes);
  if (!bytes) {
    if (bytes.error().code == EFBIG) return base::fail(std::string(kModelDictionary));
    return base::fail(std::string(kNotInstalled));
  }
  auto dictionary = read_ocr_dictionary(*bytes);
  if (!dictionary) return base::fail(dictionary.error());

  // With the runtime's arena off, every run allocates and frees its buffers
  // through the process's allocator; keeping the freed pages there saves a
  // third of a page's CPU time in page faults.
  os::keep_freed_memory();
  const auto settings = ocr_session_settings();
  auto det = (*runtime)->open_session(model_folder / kDetectionModelFile, settings);
  if (!det) {
    base::log::warn(kLogTarget, "the detection model did not load: " + det.error());
    return base::fail(std::string(kModelLoad));
  }
  auto rec = (*runtime)->open_session(model_folder / kRecognitionModelFile, settings);
  if (!rec) {
    base::log::warn(kLogTarget, "the recognition model did not load: " + rec.error());
    return base::fail(std::string(kModelLoad));
  }
  return OcrEngine{std::move(*det), std::move(*rec), std::move(*dictionary), *runtime};
}

base::Status OcrDeadline::check() const {
  if (cancel_.load()) return base::fail(std::string(kCancelled));
  const std::uint64_t now = clock_.monotonic_millis();
  if (now > started_ms_ && now - started_ms_ > kLimitMillis) return base::fail(std::string(kTimeout));
  return base::ok();
}

base::Status check_ocr_deadline(const OcrDeadline& deadline) { return deadline.check(); }

}  // namespace native_runtime::local_ocr::engine
