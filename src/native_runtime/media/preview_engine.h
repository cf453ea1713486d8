#pragma once
// The machinery the video player's preview renders share. A process-wide
// registry keyed by the page's request ids limits how many renders run at
// once (8), refuses a second render under a running id, and lets a request
// be cancelled at any time, even before its render registered. A job runs one
// prepared ffmpeg command and races its end against the request's cancel
// signal and a time limit, with caps on the output it holds; a lost race ends
// the child's whole tree and reaps it before answering. Every failure is one
// of the "video-preview:" codes; no text of ffmpeg or of the system is passed
// on.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/poisonable_mutex.h"
#include "base/result.h"
#include "os/process.h"

namespace native_runtime::media {

inline constexpr std::string_view kPreviewInvalidRequest = "video-preview:invalid-request";
inline constexpr std::string_view kPreviewBusy = "video-preview:busy";
inline constexpr std::string_view kPreviewCancelled = "video-preview:cancelled";
inline constexpr std::string_view kPreviewTimeout = "video-preview:timeout";
inline constexpr std::string_view kPreviewOutputTooLarge = "video-preview:output-too-large";
inline constexpr std::string_view kPreviewEngineFailed = "video-preview:engine-failed";

inline constexpr std::size_t kPreviewRequestIdBytes = 64;
inline constexpr std::size_t kMaxRunningPreviews = 8;
inline constexpr std::size_t kMaxPreviewSlots = 256;
inline constexpr std::uint64_t kCancelledSlotMillis = 180'000;
inline constexpr std::size_t kPreviewStderrCap = 65'536;
inline constexpr std::string_view kGeneratedRequestPrefix = "legacy-";

// 1 to 64 bytes of ASCII letters, digits and "-".
bool is_valid_preview_request_id(std::string_view id);

namespace detail {
struct PreviewCancelState;
}

// The sending end of one request's cancel signal, held by its Running slot.
// Dropping it without a send also wakes a running job.
class PreviewCancelSender {
 public:
  explicit PreviewCancelSender(std::shared_ptr<detail::PreviewCancelState> state) : state_(std::move(state)) {}
  PreviewCancelSender(PreviewCancelSender&&) noexcept = default;
  PreviewCancelSender& operator=(PreviewCancelSender&&) noexcept = default;
  ~PreviewCancelSender();
  void send();

 private:
  std::shared_ptr<detail::PreviewCancelState> state_;
};

class PreviewRegistration;

class PreviewJobRegistry {
 public:
  // Monotonic milliseconds; the steady clock unless a test gives its own.
  using Clock = std::function<std::uint64_t()>;
  enum class SlotKind { Running, Cancelled };

  explicit PreviewJobRegistry(Clock clock = {});
  PreviewJobRegistry(const PreviewJobRegistry&) = delete;
  PreviewJobRegistry& operator=(const PreviewJobRegistry&) = delete;

  // The operations below, with the names the renders use.
  base::Result<PreviewRegistration> register_job(const std::optional<std::string>& request_id);
  void release(std::string_view request_id);
  base::Status cancel(std::string_view request_id);

  // What the id holds now, and how many slots are held; for tests.
  base::Result<std::optional<SlotKind>> slot_of(std::string_view id);
  base::Result<std::size_t> slot_count();

 private:
  struct Running {
    PreviewCancelSender sender;
  };
  struct Cancelled {
    std::uint64_t at_millis = 0;
  };
  using Slot = std::variant<Running, Cancelled>;

  std::uint64_t now_millis() const;
  // Removes the Cancelled slots older than 180 s; under the lock.
  void purge_expired();

  // An operation that throws under the lock leaves it poisoned: from then
  // on register and cancel fail with engine-failed and release does nothing.
  base::PoisonableMutex mutex_{kPreviewEngineFailed};
  std::map<std::string, Slot, std::less<>> slots_;  // under mutex_
  std::atomic<std::uint64_t> next_generated_id_{0};
  Clock clock_;
};

// The registry of this process.
PreviewJobRegistry& preview_job_registry();

// A registered request: its id and the receiving end of its cancel signal.
// Destroying it (success, failure, abandoned work) releases the id.
class PreviewRegistration {
 public:
  PreviewRegistration(PreviewJobRegistry& registry, std::string id,
                      std::shared_ptr<detail::PreviewCancelState> signal);
  PreviewRegistration(PreviewRegistration&& other) noexcept;
  PreviewRegistration& operator=(PreviewRegistration&&) = delete;
  ~PreviewRegistration();

  const std::string& request_id() const { return id_; }
  // A cancel was sent (the test before a child starts counts only this).
  bool cancel_sent() const;
  // The sender is gone without a send: a later render under the id took
  // the slot an earlier render's release then removed.
  bool sender_dropped() const;
  // Readable once the signal was sent or its sender dropped.
  int cancel_fd() const;

 private:
  PreviewJobRegistry* registry_;
  std::string id_;
  std::shared_ptr<detail::PreviewCancelState> signal_;
};

// A missing id is generated ("legacy-<n>"). Fails with invalid-request,
// engine-failed, cancelled (a recorded cancel, consumed) or busy.
base::Result<PreviewRegistration> register_preview_job(PreviewJobRegistry& registry,
                                                       const std::optional<std::string>& request_id);
// Removes whatever slot the id has; a Running slot's sender is dropped unsent.
void release_preview_job(PreviewJobRegistry& registry, std::string_view request_id);
// Ends the id's Running slot with a sent signal and records the cancel
// (unless 256 slots are held). An unknown id is no error.
base::Status cancel_video_preview_job(PreviewJobRegistry& registry, std::string_view request_id);

struct PreviewJob {
  std::chrono::seconds time_limit{0};  // from the child's start
  // The program, its arguments and variables; the runner sets the streams.
  os::SpawnOptions command;
  std::size_t stdout_cap = 0;
};

struct PreviewRunOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::int32_t exit_code = 0;  // a signal's end reads as 128 + the signal
};

// Runs the job's child to its end, or fails with cancelled, timeout,
// output-too-large or engine-failed, leaving no process behind. The exit
// status is not judged. A signal spent before the start (its sender dropped
// unsent) leaves the job without a cancel branch.
base::Result<PreviewRunOutput> run_preview_job(const PreviewJob& job, PreviewRegistration& registration);

// The child's standard output when it exited 0 and wrote some; otherwise
// "audio-extract:invalid-input" when ffmpeg refused the input's content
// (ffmpeg_refused_input), else engine-failed or the runner's error. The registration is released before
// the answer in every case.
base::Result<std::string> start_preview_job(const PreviewJob& job, PreviewRegistration registration);

}  // namespace native_runtime::media
