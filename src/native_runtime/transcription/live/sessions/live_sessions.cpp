/*
 * Starts, feeds and stops recognition sessions, with the slot's optional LiveSession as the shared
 * state. A start empties the slot under the lock, loads its recogniser without the lock, and
 * stores the new session only if the generation has not moved. A chunk copies the session out,
 * runs on the copy, and then checks that the same session is still in place. The copy shares the
 * recogniser and the stop flag, so a stop reaches a chunk that is already running.
 */
#include "native_runtime/transcription/live/sessions/live_sessions.h"

#include <unistd.h>

#include <limits>
#include <utility>

#include "base/runtime.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/transcription/models/current_model.h"
#include "os/env.h"

namespace native_runtime::transcription::live {

namespace {

// The next session number of the slot, stuck at the largest value.
std::uint64_t next_session_number(std::atomic<std::uint64_t>& counter) {
  std::uint64_t value = counter.load();
  for (;;) {
    const std::uint64_t next = value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
    // A failed exchange reloads `value`, so the next number is worked out afresh. At the largest
    // value the exchange writes the same number back, so the count does not wrap to 0.
    if (counter.compare_exchange_weak(value, next)) return next;
  }
}

// The first `count` characters of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t index = 0;
  // Moves by whole code points, so the cut does not split a character: 600 characters of three
  // bytes keep 1800 bytes.
  for (std::size_t taken = 0; taken < count && index < text.size(); ++taken) base::next_code_point(text, index);
  return std::string(text.substr(0, index));
}

}  // namespace

base::Result<std::string> normalize_live_language(std::string_view language) {
  // " ZH-CN " becomes "zh", while "zh-tw" is refused.
  const std::string lowered = base::ascii_lower(base::trim_unicode(language));
  if (lowered == "auto") return std::string("auto");
  if (lowered == "zh" || lowered == "zh-cn" || lowered == "chinese") return std::string("zh");
  if (lowered == "en" || lowered == "en-us" || lowered == "english") return std::string("en");
  return base::fail(std::string(kInvalidLanguage));
}

base::Result<std::string> start_live_recognition(LiveRecognitionSlot& slot, const LiveRecognitionHost& host,
                                                 std::string_view language, std::string_view mode) {
  // Language, model and library are checked before the slot is touched, so a failure in any of
  // them leaves the running session alone.
  auto normalized = normalize_live_language(language);
  if (!normalized) return std::unexpected(normalized.error());
  auto current = models::installed_current_transcription_model(host.env, host.catalogue);
  if (!current) return std::unexpected(current.error());
  auto library = models::locate_whisper_library(host.env, host.engine);
  if (!library) return base::fail(std::string(kEngineUnavailable));

  // A start that fails from here on still uses up its number.
  const std::string id = std::string(mode) + "-" + std::to_string(::getpid()) + "-" +
                         std::to_string(next_session_number(slot.session_counter));
  // Declared outside the lock so that dropping the old session, which may free a whole model, does
  // not happen while the lock is held.
  std::optional<LiveSession> replaced;
  auto emptied = slot.locked([&]() -> base::Result<std::uint64_t> {
    if (slot.session) {
      // A running chunk holds a copy of this pointer, so setting the flag here ends that chunk
      // early.
      slot.session->stop->store(true);
      replaced = std::exchange(slot.session, std::nullopt);
    }
    // fetch_add returns the old value, so the sum is this start's own generation.
    return slot.generation.fetch_add(1) + 1;
  });
  // The replaced session's recogniser goes once its last chunk is done.
  replaced.reset();
  if (!emptied) return std::unexpected(emptied.error());

  // The engine slot is captured by reference; join waits for the job, so the reference stays good.
  auto created = host.runtime
                     .spawn_blocking([&engine_slot = host.engine_slot, library = *library, path = current->path] {
                       return create_live_recognizer(engine_slot, library, path);
                     })
                     .join();
  // The outer result tells whether the job finished, the inner one whether the recogniser was
  // made. Neither failure brings the replaced session back.
  if (!created) return base::fail(std::string(kModelLoadFailed));
  if (!*created) return std::unexpected(created->error());

  std::shared_ptr<LiveRecognizer> recognizer = std::move(**created);
  auto stored = slot.locked([&]() -> base::Status {
    // If this start got 5 and another raised the count to 6 during the load, this one gives up.
    // Its recogniser was not moved and is freed after the lock is released.
    if (slot.generation.load() != *emptied) return base::fail(std::string(kStopped));
    slot.session = LiveSession{id, current->stored_id, *normalized, std::move(recognizer),
                               std::make_shared<std::atomic<bool>>(false)};
    return {};
  });
  if (!stored) return std::unexpected(stored.error());
  return id;
}

base::Result<LiveTranscript> transcribe_live_samples(LiveRecognitionSlot& slot, base::Runtime& runtime,
                                                     std::string_view session_id, std::vector<std::int16_t> samples,
                                                     const std::optional<std::string>& prompt) {
  // Both limits are allowed: 8000 and 192000 samples pass. A blank id gives the same error as a
  // bad length.
  if (base::trim_unicode(session_id).empty() || samples.size() < kMinLiveSamples || samples.size() > kMaxLiveSamples) {
    return base::fail(std::string(kInvalidAudio));
  }
  auto found = slot.locked([&]() -> base::Result<LiveSession> {
    if (!slot.session || slot.session->id != session_id) return base::fail(std::string(kSessionNotFound));
    // The copy keeps the recogniser alive for the job even if the slot is emptied meanwhile.
    return *slot.session;
  });
  if (!found) return std::unexpected(found.error());

  std::string cut = prompt ? first_characters(*prompt, kMaxPromptCharacters) : std::string();
  auto recognized = runtime
                        .spawn_blocking([recognizer = found->recognizer, samples = std::move(samples),
                                         language = found->language, cut = std::move(cut),
                                         stop = found->stop]() mutable {
                          return run_live_recognition_job(std::move(recognizer), std::move(samples),
                                                          std::move(language), std::move(cut), std::move(stop));
                        })
                        .join();
  if (!recognized) return base::fail(std::string(kRecognitionJobFailed));
  if (!*recognized) return std::unexpected(recognized->error());

  // The session may have ended after the run finished; its text is then dropped instead of
  // reaching a caller that has moved on.
  auto current = slot.locked([&]() -> base::Status {
    if (!slot.session || slot.session->id != session_id || slot.session->stop->load()) {
      return base::fail(std::string(kStopped));
    }
    return {};
  });
  if (!current) return std::unexpected(current.error());
  return LiveTranscript{std::move((*recognized)->text), (*recognized)->confidence, std::move(found->model_id)};
}

base::Status stop_recognition_session(LiveRecognitionSlot& slot, std::string_view session_id) {
  std::optional<LiveSession> stopped;
  auto done = slot.locked([&]() -> base::Status {
    // Another id still succeeds but leaves the generation as it is, so it does not cancel a start
    // that is still loading.
    if (slot.session && slot.session->id == session_id) {
      slot.session->stop->store(true);
      // Moved out so that the recogniser is released after the lock, or by the last chunk still
      // using it.
      stopped = std::exchange(slot.session, std::nullopt);
      slot.generation.fetch_add(1);
    }
    return {};
  });
  return done;
}

}  // namespace native_runtime::transcription::live
