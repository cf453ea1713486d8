/*
 * Opens a ggml library and a whisper library at run time, resolves whisper's C functions into a
 * table of pointers, and calls through that table to turn 16-bit samples into text. An EngineSlot
 * keeps the outcome of the load and hands out shared references to the table. A LiveRecognizer
 * holds such a reference for as long as its context and state exist, because freeing them goes
 * through the table too. A recognition prepares its inputs first, then holds the recogniser's lock
 * from building the parameters to reading the last segment. Errors come back as text codes, while
 * the loader's own reason goes to the log.
 */
#include "native_runtime/transcription/live/engine/live_engine.h"

#include <dlfcn.h>
#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/cores.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "chinese_text/conversion.h"

namespace native_runtime::transcription::live {

namespace {

constexpr std::string_view kLogTarget = "native_runtime::transcription::live";

using GgmlBackendLoadAllFromPath = void (*)(const char*);
using WhisperVersion = const char* (*)();

// A library opened by path, closed when dropped.
class Library {
 public:
  Library() = default;
  explicit Library(void* handle) : handle_(handle) {}
  // The source is left with a null handle, so one object alone closes the library.
  Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Library& operator=(Library&& other) noexcept {
    // Without this test a self-move would close the library and leave the object empty.
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { close(); }

  void* get() const { return handle_; }

 private:
  void close() {
    // The handle is cleared as it is passed to dlclose, so a second close does nothing.
    if (handle_) dlclose(std::exchange(handle_, nullptr));
  }
  void* handle_ = nullptr;
};

std::string loader_error(std::string_view code, std::string_view text) { return std::string(code) + std::string(text); }

base::Result<Library> open_library(const std::filesystem::path& path) {
  // Clears any older error, so that a reason read after a failure belongs to this dlopen.
  dlerror();
  // RTLD_LOCAL keeps the engine's symbols out of the program's namespace;
  // the whisper library finds its ggml companion, opened first from the same
  // folder, by its name.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle) return Library(handle);
  const char* reason = dlerror();
  // dlerror may return null, from which no string can be built, so this case is answered before
  // the reason is appended below.
  if (reason == nullptr || *reason == '\0') {
    base::log::warn(kLogTarget, "loading " + path.string() + " failed without a reason");
    return base::fail(loader_error(kEngineLoadFailed, kLibraryLoadFailedUnreported));
  }
  base::log::warn(kLogTarget, std::string("loading failed: ") + reason);
  return base::fail(loader_error(kEngineLoadFailed, kLibraryLoadFailed));
}

template <class F>
base::Result<F> find_symbol(const Library& library, const char* name) {
  // Clears any older error, as in open_library. A null address counts as missing here, since an
  // entry point that is null could not be called.
  dlerror();
  void* symbol = dlsym(library.get(), name);
  // The cast is unchecked: F has to match the function's real signature.
  if (symbol) return reinterpret_cast<F>(symbol);
  const char* reason = dlerror();
  if (reason == nullptr || *reason == '\0') {
    base::log::warn(kLogTarget, std::string("entry point ") + name + " is missing, without a reason");
    return base::fail(loader_error(kEngineSymbolMissing, kSymbolLookupFailedUnreported));
  }
  base::log::warn(kLogTarget, std::string("entry point lookup failed: ") + reason);
  return base::fail(loader_error(kEngineSymbolMissing, kSymbolLookupFailed));
}

// A text handed to C: none when it holds a NUL.
std::optional<std::string> c_text(std::string_view text) {
  // C reads a string only up to the first NUL, so a text holding one would be cut silently;
  // refusing it lets the caller report an error.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

bool abort_when_stopped(void* user_data) {
  // Whisper calls this while it computes and gives up when it returns true. Without user data the
  // answer is false, so the run goes on.
  return user_data != nullptr && static_cast<const std::atomic<bool>*>(user_data)->load();
}

int clamped(std::size_t value, int low, int high) {
  // Clamps before narrowing, so a count too large for int becomes `high` and does not overflow.
  // Both bounds must be non-negative, as they are converted to size_t.
  return static_cast<int>(std::clamp<std::size_t>(value, static_cast<std::size_t>(low), static_cast<std::size_t>(high)));
}

// Rounds up without first adding to `value`, which could wrap near the largest size: 8000 by 2000
// gives 4, 8001 gives 5.
std::size_t ceil_div(std::size_t value, std::size_t by) { return value / by + (value % by != 0 ? 1 : 0); }

}  // namespace

// The pointer types come from whisper.h through decltype, which needs the declarations but does
// not link the functions. The pointers are good only while the whisper library below stays open,
// so a copy of one must not outlive the engine.
class WhisperEngine {
 public:
  decltype(&whisper_context_default_params_by_ref) context_default_params_by_ref = nullptr;
  decltype(&whisper_free_context_params) free_context_params = nullptr;
  decltype(&whisper_init_from_file_with_params_no_state) init_from_file_with_params_no_state = nullptr;
  decltype(&whisper_init_state) init_state = nullptr;
  decltype(&whisper_full_default_params_by_ref) full_default_params_by_ref = nullptr;
  decltype(&whisper_free_params) free_params = nullptr;
  decltype(&whisper_full_with_state) full_with_state = nullptr;
  decltype(&whisper_full_n_segments_from_state) full_n_segments_from_state = nullptr;
  decltype(&whisper_full_get_segment_text_from_state) full_get_segment_text_from_state = nullptr;
  decltype(&whisper_full_get_segment_no_speech_prob_from_state) full_get_segment_no_speech_prob_from_state = nullptr;
  decltype(&whisper_free_state) free_state = nullptr;
  decltype(&whisper_free) free = nullptr;
  // Declared ggml first so that whisper closes first.
  Library ggml;
  Library whisper;
};

base::Result<std::shared_ptr<const WhisperEngine>> load_teleprompter_engine(const std::filesystem::path& library) {
  const std::filesystem::path folder = library.parent_path();
  // A bare file name has an empty parent. It is refused because dlopen searches the system's
  // library paths for a name without a slash, which could pick up a library from another folder.
  if (folder.empty()) return base::fail(std::string(kEnginePathInvalid));
  auto engine = std::make_shared<WhisperEngine>();

  auto ggml = open_library(folder / kGgmlLibraryName);
  if (!ggml) return std::unexpected(ggml.error());
  engine->ggml = std::move(*ggml);
  // The compute backends are registered from the same folder before any model is loaded. The call
  // returns nothing, so a folder without backends is not noticed at this point.
  auto load_backends = find_symbol<GgmlBackendLoadAllFromPath>(engine->ggml, "ggml_backend_load_all_from_path");
  if (!load_backends) return std::unexpected(load_backends.error());
  const auto folder_text = c_text(base::utf8_lossy(folder.native()));
  if (!folder_text) return base::fail(std::string(kEnginePathInvalid));
  (*load_backends)(folder_text->c_str());

  auto whisper = open_library(library);
  if (!whisper) return std::unexpected(whisper.error());
  engine->whisper = std::move(*whisper);
  auto version = find_symbol<WhisperVersion>(engine->whisper, "whisper_version");
  if (!version) return std::unexpected(version.error());
  // The version is compared before any other whisper function is looked up: parameter structs are
  // passed by value in the layout of whisper.h, and a library built with another layout would
  // misread them.
  const char* reported = (*version)();
  if (reported == nullptr) return base::fail(std::string(kEngineVersionUnavailable));
  const std::string version_text = base::utf8_lossy(reported);
  const std::string_view trimmed = base::trim_unicode(version_text);
  // The match is exact after trimming. A library reporting "1.9.2" is refused, and its version is
  // appended to the error code.
  if (trimmed != kExpectedWhisperVersion) return base::fail(std::string(kEngineVersionMismatch) + std::string(trimmed));

  // Holds the first lookup failure. Later binds then return at once, so the error reported is that
  // of the first missing entry point.
  base::Status bound;
  auto bind = [&](auto& slot, const char* name) {
    if (!bound) return;
    // The slot's own pointer type selects F, so the name string is the one thing that must be kept
    // in step with the member by hand.
    auto symbol = find_symbol<std::remove_reference_t<decltype(slot)>>(engine->whisper, name);
    if (!symbol) {
      bound = std::unexpected(symbol.error());
      return;
    }
    slot = *symbol;
  };
  bind(engine->context_default_params_by_ref, "whisper_context_default_params_by_ref");
  bind(engine->free_context_params, "whisper_free_context_params");
  bind(engine->init_from_file_with_params_no_state, "whisper_init_from_file_with_params_no_state");
  bind(engine->init_state, "whisper_init_state");
  bind(engine->full_default_params_by_ref, "whisper_full_default_params_by_ref");
  bind(engine->free_params, "whisper_free_params");
  bind(engine->full_with_state, "whisper_full_with_state");
  bind(engine->full_n_segments_from_state, "whisper_full_n_segments_from_state");
  bind(engine->full_get_segment_text_from_state, "whisper_full_get_segment_text_from_state");
  bind(engine->full_get_segment_no_speech_prob_from_state, "whisper_full_get_segment_no_speech_prob_from_state");
  bind(engine->free_state, "whisper_free_state");
  bind(engine->free, "whisper_free");
  if (!bound) return std::unexpected(bound.error());
  base::log::info(kLogTarget, "loaded whisper " + std::string(trimmed) + " from " + library.string());
  return std::shared_ptr<const WhisperEngine>(std::move(engine));
}

base::Result<std::shared_ptr<const WhisperEngine>> EngineSlot::engine(const std::filesystem::path& library) {
  // A failed load also returns normally and so uses up the flag: its error is kept and later calls
  // do not try again. What the load wrote can be read below without a lock, because call_once lets
  // its callers go on only after the finished run.
  std::call_once(once_, [&] {
    loads_.fetch_add(1);
    auto loaded = load_teleprompter_engine(library);
    if (loaded) {
      engine_ = std::move(*loaded);
    } else {
      error_ = loaded.error();
    }
  });
  if (!engine_) return base::fail(error_);
  return engine_;
}

EngineSlot& teleprompter_engine_slot() {
  // Never destroyed: sessions may still hold the library as the process ends.
  static EngineSlot* slot = new EngineSlot();
  return *slot;
}

// Takes over the context and the state, which must have been made by this same engine because the
// destructor frees them through it.
LiveRecognizer::LiveRecognizer(std::shared_ptr<const WhisperEngine> engine, whisper_context* context,
                               whisper_state* state)
    : engine_(std::move(engine)), context_(context), state_(state) {}

LiveRecognizer::~LiveRecognizer() {
  // The body runs before the engine_ member is released, so the libraries are still open for both
  // calls.
  if (state_) engine_->free_state(state_);
  if (context_) engine_->free(context_);
}

base::Result<std::shared_ptr<LiveRecognizer>> create_live_recognizer(EngineSlot& slot,
                                                                     const std::filesystem::path& library,
                                                                     const std::filesystem::path& model) {
  auto engine = slot.engine(library);
  if (!engine) return std::unexpected(engine.error());
  const auto model_text = c_text(base::utf8_lossy(model.native()));
  if (!model_text) return base::fail(std::string(kModelPathInvalid));

  // The struct is allocated inside the library, so it is copied and then handed back to the
  // library's own free function.
  whisper_context_params* defaults = (*engine)->context_default_params_by_ref();
  if (defaults == nullptr) return base::fail(std::string(kEngineParamsUnavailable));
  whisper_context_params params = *defaults;
  (*engine)->free_context_params(defaults);
  // Recognition runs on the processor, which is why the thread count matters below.
  params.use_gpu = false;
  params.flash_attn = false;

  // Loads the model without a built-in state. The state is made separately, and results are read
  // through the functions that take one.
  whisper_context* context = (*engine)->init_from_file_with_params_no_state(model_text->c_str(), params);
  if (context == nullptr) return base::fail(std::string(kModelLoadFailed));
  whisper_state* state = (*engine)->init_state(context);
  // No LiveRecognizer owns the context yet, so it has to be freed by hand here.
  if (state == nullptr) {
    (*engine)->free(context);
    return base::fail(std::string(kModelLoadFailed));
  }
  return std::make_shared<LiveRecognizer>(std::move(*engine), context, state);
}

// One core still gives 2 threads, 6 cores give 6, and 32 give 8.
int live_recognition_threads() { return std::clamp(static_cast<int>(base::usable_cores()), 2, 8); }

// One token for each 2000 samples begun, plus 16: 16000 samples give 8 + 16 = 24, 192000 give 96 +
// 16 = 112. At 8000 the sum is 20 and the floor of 24 applies.
int live_max_tokens(std::size_t samples) { return clamped(ceil_div(samples, 2000) + 16, 24, 128); }

// One encoder position covers 320 samples, and 1500 is whisper's full 30 second window. 192000
// samples give 600 + 50 = 650; up to 147840 samples the floor of 512 applies.
int live_audio_ctx(std::size_t samples) { return clamped(ceil_div(samples, 320) + 50, 512, 1500); }

base::Result<LiveRecognition> LiveRecognizer::recognize(std::span<const std::int16_t> samples,
                                                         std::string_view language, std::string_view prompt,
                                                         const std::atomic<bool>& stop) {
  if (stop.load()) return base::fail(std::string(kStopped));
  std::vector<float> floats(samples.size());
  // Scales to the float range whisper expects: -32768 becomes -1.0, 16384 becomes 0.5, and 32767
  // stays just below 1.0.
  std::transform(samples.begin(), samples.end(), floats.begin(),
                 [](std::int16_t sample) { return static_cast<float>(sample) * (1.0f / 32768.0f); });
  std::optional<std::string> language_text;
  // With "auto" the text stays unset and whisper later receives a null language, which makes it
  // detect one.
  if (language != "auto") {
    language_text = c_text(language);
    if (!language_text) return base::fail(std::string(kInvalidLanguage));
  }
  std::optional<std::string> prompt_text;
  // Trimming only decides whether there is a prompt; the text is passed on untrimmed. Both
  // optional strings live outside the lambda because the parameters hold bare pointers into them
  // during the run.
  if (!base::trim_unicode(prompt).empty()) {
    prompt_text = c_text(prompt);
    if (!prompt_text) return base::fail(std::string(kInvalidPrompt));
  }

  // The lock covers reading the results as well as the run, since the segments sit in state_ and
  // the next run overwrites them.
  return mutex_.with_lock([&]() -> base::Result<LiveRecognition> {
    if (locked_hook_) locked_hook_();
    whisper_full_params* defaults = engine_->full_default_params_by_ref(WHISPER_SAMPLING_GREEDY);
    if (defaults == nullptr) return base::fail(std::string(kEngineParamsUnavailable));
    whisper_full_params params = *defaults;
    engine_->free_params(defaults);
    params.n_threads = live_recognition_threads();
    params.translate = false;
    // The state is reused from chunk to chunk; without this, text from an earlier chunk would
    // steer the next one.
    params.no_context = true;
    params.no_timestamps = true;
    params.single_segment = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.max_tokens = live_max_tokens(samples.size());
    params.audio_ctx = live_audio_ctx(samples.size());
    params.initial_prompt = prompt_text ? prompt_text->c_str() : nullptr;
    params.language = language_text ? language_text->c_str() : nullptr;
    // In whisper this flag means to detect the language and return without transcribing, so it
    // stays off for "auto" too.
    params.detect_language = false;
    params.suppress_blank = true;
    // Turns off whisper's retries at higher temperatures, so a poor chunk is not decoded again and
    // its running time stays bounded.
    params.temperature_inc = 0.0f;
    params.greedy.best_of = 1;
    params.abort_callback = abort_when_stopped;
    // The callback takes a plain void pointer, so const is cast away; abort_when_stopped only
    // reads the flag.
    params.abort_callback_user_data = const_cast<std::atomic<bool>*>(&stop);

    const int code = engine_->full_with_state(context_, state_, params, floats.data(), static_cast<int>(floats.size()));
    // Tested before the code, because an aborted run also returns non-zero and would be reported
    // as a failed recognition. A stop that arrives just after a good run discards its text.
    if (stop.load()) return base::fail(std::string(kStopped));
    if (code != 0) return base::fail(std::string(kRecognitionFailed) + std::to_string(code));

    const int segments = std::max(0, engine_->full_n_segments_from_state(state_));
    std::string joined;
    float sum = 0.0f;
    std::uint32_t kept = 0;
    for (int i = 0; i < segments; ++i) {
      const char* text = engine_->full_get_segment_text_from_state(state_, i);
      if (text == nullptr) continue;
      const float probability = engine_->full_get_segment_no_speech_prob_from_state(state_, i);
      // Comparisons with NaN are false, so such a segment would get past the threshold below and
      // turn the whole sum into NaN.
      if (std::isnan(probability)) continue;
      const float p = std::clamp(probability, 0.0f, 1.0f);
      const std::string decoded = base::utf8_lossy(text);
      const std::string_view trimmed = base::trim_unicode(decoded);
      if (p >= kNoSpeechThreshold || trimmed.empty()) continue;
      if (!joined.empty()) joined += ' ';
      joined += trimmed;
      // Each kept segment weighs the same whatever its length: probabilities 0.1 and 0.3 give (0.9
      // + 0.7) / 2 = 0.8.
      sum += 1.0f - p;
      if (kept < std::numeric_limits<std::uint32_t>::max()) ++kept;
    }
    LiveRecognition result;
    result.text = chinese_text::convert_traditional_to_simplified(base::trim_unicode(joined));
    // With no segment kept this avoids dividing by zero; the result is then a success with empty
    // text and confidence 0, not an error.
    result.confidence = kept > 0 ? sum / static_cast<float>(kept) : 0.0f;
    return result;
  });
}

base::Result<LiveRecognition> recognize_live_samples(LiveRecognizer& recognizer, std::span<const std::int16_t> samples,
                                                     std::string_view language, std::string_view prompt,
                                                     const std::atomic<bool>& stop) {
  return recognizer.recognize(samples, language, prompt, stop);
}

// The arguments are taken by value because the span and views passed on point into them. The
// shared pointers keep the recogniser and the flag alive until the run returns, even if the slot
// drops its session meanwhile.
base::Result<LiveRecognition> run_live_recognition_job(std::shared_ptr<LiveRecognizer> recognizer,
                                                       std::vector<std::int16_t> samples, std::string language,
                                                       std::string prompt, std::shared_ptr<std::atomic<bool>> stop) {
  if (stop->load()) return base::fail(std::string(kStopped));
  return recognize_live_samples(*recognizer, samples, language, prompt, *stop);
}

}  // namespace native_runtime::transcription::live
