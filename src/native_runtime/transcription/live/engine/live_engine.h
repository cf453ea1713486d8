#pragma once
// Live recognition runs whisper inside the program: the whisper library and
// its ggml companion are loaded by path from one folder (never linked),
// checked to be the expected version, and shared by every session for the
// rest of the process. Each session gets a recogniser of its own (a whisper
// context and state on the current model) and turns chunks of 16 kHz 16-bit
// mono audio into text with a confidence. Everything here blocks: callers
// run it on the blocking pool.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/poisonable_mutex.h"
#include "base/result.h"

struct whisper_context;
struct whisper_state;

namespace native_runtime::transcription::live {

inline constexpr std::string_view kExpectedWhisperVersion = "1.9.1";
inline constexpr std::string_view kGgmlLibraryName = "libggml.so.0";

inline constexpr std::string_view kEnginePathInvalid = "teleprompter:engine-path-invalid";
inline constexpr std::string_view kEngineLoadFailed = "teleprompter:engine-load-failed:";
inline constexpr std::string_view kEngineSymbolMissing = "teleprompter:engine-symbol-missing:";
inline constexpr std::string_view kEngineVersionUnavailable = "teleprompter:engine-version-unavailable";
inline constexpr std::string_view kEngineVersionMismatch = "teleprompter:engine-version-mismatch:";
// The loader's own texts, kept as the page knows them; the system's reason
// goes to the log.
inline constexpr std::string_view kLibraryLoadFailed = "LoadLibraryExW failed";
inline constexpr std::string_view kLibraryLoadFailedUnreported =
    "LoadLibraryExW failed, but system did not report the error";
inline constexpr std::string_view kSymbolLookupFailed = "GetProcAddress failed";
inline constexpr std::string_view kSymbolLookupFailedUnreported =
    "GetProcAddress failed, but system did not report the error";

inline constexpr std::string_view kModelPathInvalid = "teleprompter:model-path-invalid";
inline constexpr std::string_view kEngineParamsUnavailable = "teleprompter:engine-params-unavailable";
inline constexpr std::string_view kModelLoadFailed = "teleprompter:model-load-failed";
inline constexpr std::string_view kStopped = "teleprompter:stopped";
inline constexpr std::string_view kInvalidLanguage = "teleprompter:invalid-language";
inline constexpr std::string_view kInvalidPrompt = "teleprompter:invalid-prompt";
inline constexpr std::string_view kStateUnavailable = "teleprompter:state-unavailable";
// Followed by whisper's result code.
inline constexpr std::string_view kRecognitionFailed = "teleprompter:recognition-failed:";

// A segment whose no-speech probability reaches this is not speech.
inline constexpr float kNoSpeechThreshold = 0.86f;

// The loaded library: its entry points, and both libraries, which close
// (whisper first) when the last reference goes. Never changed once made.
class WhisperEngine;

// Loads ggml, then the whisper library at `library`, from the library's
// folder, checks the version and looks up every entry point. A failure
// closes whatever was opened.
base::Result<std::shared_ptr<const WhisperEngine>> load_teleprompter_engine(const std::filesystem::path& library);

// The outcome of the first load, kept for good: an engine or the load's
// error. Concurrent first callers wait for the one load.
class EngineSlot {
 public:
  EngineSlot() = default;
  EngineSlot(const EngineSlot&) = delete;
  EngineSlot& operator=(const EngineSlot&) = delete;

  // The kept outcome; the first call loads `library`, later calls ignore it.
  base::Result<std::shared_ptr<const WhisperEngine>> engine(const std::filesystem::path& library);
  // How many loads ran (0 or 1).
  std::size_t loads() const { return loads_.load(); }

 private:
  std::once_flag once_;
  std::atomic<std::size_t> loads_{0};
  std::shared_ptr<const WhisperEngine> engine_;
  std::string error_;
};

// The program's one slot.
EngineSlot& teleprompter_engine_slot();

struct LiveRecognition {
  std::string text;
  float confidence = 0.0f;
};

// One session's context and state, used by one run at a time. Freed (state,
// then context) when the last job using it is done.
class LiveRecognizer {
 public:
  LiveRecognizer(std::shared_ptr<const WhisperEngine> engine, whisper_context* context, whisper_state* state);
  ~LiveRecognizer();
  LiveRecognizer(const LiveRecognizer&) = delete;
  LiveRecognizer& operator=(const LiveRecognizer&) = delete;

  // Runs inside the recogniser's lock before each recognition (tests: a
  // throwing hook leaves the lock poisoned).
  void set_locked_hook(std::function<void()> hook) { locked_hook_ = std::move(hook); }

  // recognize_live_samples on this recogniser.
  base::Result<LiveRecognition> recognize(std::span<const std::int16_t> samples, std::string_view language,
                                          std::string_view prompt, const std::atomic<bool>& stop);

 private:
  std::shared_ptr<const WhisperEngine> engine_;
  whisper_context* context_;
  whisper_state* state_;
  base::PoisonableMutex mutex_{kStateUnavailable};
  std::function<void()> locked_hook_;
};

// A recogniser on `model` with the slot's engine (loaded from `library` on
// the first call): the slot's kept error, kModelPathInvalid,
// kEngineParamsUnavailable or kModelLoadFailed.
base::Result<std::shared_ptr<LiveRecognizer>> create_live_recognizer(EngineSlot& slot,
                                                                     const std::filesystem::path& library,
                                                                     const std::filesystem::path& model);

// The whisper threads of one run: the processors this process may use,
// clamped to 2..8, or 4 when that is not known.
int live_recognition_threads();
// The decoder and encoder budgets of a chunk of `samples` samples.
int live_max_tokens(std::size_t samples);
int live_audio_ctx(std::size_t samples);

// One chunk into text: "auto" lets whisper pick the language; a blank
// prompt is none. Segments whose no-speech probability is 0.86 or more (or
// not a number) are dropped; the rest are joined with one blank, made
// simplified Chinese, and their mean of 1 - p is the confidence (0 without
// any). `stop` set before or during the run gives kStopped; whisper's abort
// hook reads it, so a stop ends a running chunk early.
base::Result<LiveRecognition> recognize_live_samples(LiveRecognizer& recognizer, std::span<const std::int16_t> samples,
                                                     std::string_view language, std::string_view prompt,
                                                     const std::atomic<bool>& stop);

// The same as one job that owns what it uses; kStopped without touching the
// recogniser when the stop came first.
base::Result<LiveRecognition> run_live_recognition_job(std::shared_ptr<LiveRecognizer> recognizer,
                                                       std::vector<std::int16_t> samples, std::string language,
                                                       std::string prompt, std::shared_ptr<std::atomic<bool>> stop);

}  // namespace native_runtime::transcription::live
