#pragma once
// The teleprompter and the live meeting view each have one slot holding at
// most one running session: a recogniser on the current model, the
// session's language and a stop flag. A start empties its slot first (the
// old session stops at once, a chunk of it in flight included), a stop of
// the running id empties it too, and a chunk runs outside the slot's lock on
// the blocking pool. The generation counts starts and stops, so a start
// overtaken while its model loaded knows it lost. Nothing is written to
// disk.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/poisonable_mutex.h"
#include "base/result.h"
#include "native_runtime/transcription/live/engine/live_engine.h"
#include "native_runtime/transcription/models/catalogue.h"
#include "native_runtime/transcription/models/engine_files.h"

namespace base {
class Runtime;
}
namespace os {
class Env;
}

namespace native_runtime::transcription::live {

inline constexpr std::string_view kTeleprompterMode = "teleprompter";
inline constexpr std::string_view kMeetingMode = "meeting-live";

inline constexpr std::string_view kEngineUnavailable = "teleprompter:engine-unavailable";
inline constexpr std::string_view kInvalidAudio = "teleprompter:invalid-audio";
inline constexpr std::string_view kSessionNotFound = "teleprompter:session-not-found";
// The chunk's job ended without an answer (compare kRecognitionFailed).
inline constexpr std::string_view kRecognitionJobFailed = "teleprompter:recognition-failed";

// 0.5 s to 12 s of 16 kHz audio.
inline constexpr std::size_t kMinLiveSamples = 8000;
inline constexpr std::size_t kMaxLiveSamples = 192000;
inline constexpr std::size_t kMaxPromptCharacters = 600;

struct LiveSession {
  std::string id;
  std::string model_id;
  std::string language;
  std::shared_ptr<LiveRecognizer> recognizer;
  std::shared_ptr<std::atomic<bool>> stop;
};

// One feature's slot. Its lock is held only for bookkeeping, never while a
// model loads or audio is recognised.
struct LiveRecognitionSlot {
  LiveRecognitionSlot() = default;
  LiveRecognitionSlot(const LiveRecognitionSlot&) = delete;
  LiveRecognitionSlot& operator=(const LiveRecognitionSlot&) = delete;

  // `work` under the slot's lock; kStateUnavailable once a holder threw.
  template <class F>
  auto locked(F&& work) {
    return mutex.with_lock([&] {
      if (locked_hook) locked_hook();
      return work();
    });
  }

  base::PoisonableMutex mutex{kStateUnavailable};
  std::optional<LiveSession> session;
  // Raised under the lock by every start and by every stop that ended a
  // session.
  std::atomic<std::uint64_t> generation{0};
  // Numbers the session ids; raised before the lock is taken.
  std::atomic<std::uint64_t> session_counter{0};
  // Runs inside every hold of the lock (tests: a throwing hook leaves the
  // lock poisoned).
  std::function<void()> locked_hook;
};

// The two managed states: one slot each, the same layout.
struct TeleprompterRecognitionState : LiveRecognitionSlot {};
struct MeetingRecognitionState : LiveRecognitionSlot {};

struct LiveRecognitionHost {
  os::Env& env;
  models::TranscriptionCatalogue catalogue;
  models::EngineLocation engine;
  EngineSlot& engine_slot;
  // Loads and chunks run on its blocking pool.
  base::Runtime& runtime;
};

struct LiveTranscript {
  std::string text;
  float confidence = 0.0f;
  std::string model_id;
};

// "auto", "zh" or "en" from the seven accepted spellings; else
// kInvalidLanguage.
base::Result<std::string> normalize_live_language(std::string_view language);

// A new session on the current model; its id is "<mode>-<pid>-<n>".
base::Result<std::string> start_live_recognition(LiveRecognitionSlot& slot, const LiveRecognitionHost& host,
                                                 std::string_view language, std::string_view mode);

// One chunk of the session `session_id` (compared byte for byte); the
// prompt is cut to its first 600 characters.
base::Result<LiveTranscript> transcribe_live_samples(LiveRecognitionSlot& slot, base::Runtime& runtime,
                                                     std::string_view session_id, std::vector<std::int16_t> samples,
                                                     const std::optional<std::string>& prompt);

// Ends the session with this id; any other id changes nothing.
base::Status stop_recognition_session(LiveRecognitionSlot& slot, std::string_view session_id);

}  // namespace native_runtime::transcription::live
