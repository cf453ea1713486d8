#pragma once
// The meeting job registry: at most one meeting transcription is registered
// at a time, under the id the page chose. A cancel of the running id marks
// the job until it commits to publishing; a cancel of any other id is kept
// for 60 seconds and consumed by the job that registers with that id, so a
// cancel sent before its job arrived still stops it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {
class Clock;
}

namespace native_runtime::transcription::meeting {

inline constexpr std::string_view kInvalidJob = "meeting:invalid-job";
inline constexpr std::string_view kBusy = "meeting:busy";

inline constexpr std::uint64_t kPendingCancelLifetimeMillis = 60'000;
// A cancel that finds this many remembered ones left forgets them all first.
inline constexpr std::size_t kPendingCancelLimit = 64;

// 1 to 80 bytes, each an ASCII letter, digit or "-"; nothing is trimmed.
bool is_valid_meeting_job_id(std::string_view id);

class MeetingTranscriptionJob {
 public:
  MeetingTranscriptionJob(std::string id, bool cancelled) : id_(std::move(id)), cancelled_(cancelled) {}

  const std::string& id() const { return id_; }
  // Marks the job cancelled unless it has committed; false once committed.
  bool cancel();

 private:
  friend base::Status check_meeting_job_cancelled(const MeetingTranscriptionJob& job);
  friend base::Status commit_meeting_job(MeetingTranscriptionJob& job);
  const std::string id_;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  bool committed_ = false;
};

class MeetingJobRegistry {
 public:
  // The monotonic time of `clock` ages the remembered cancels.
  explicit MeetingJobRegistry(os::Clock& clock);
  MeetingJobRegistry(const MeetingJobRegistry&) = delete;
  MeetingJobRegistry& operator=(const MeetingJobRegistry&) = delete;

  // The job under `id`, cancelled already when a cancel of the id is
  // remembered. kInvalidJob, kBusy while another job is registered.
  base::Result<std::shared_ptr<MeetingTranscriptionJob>> register_meeting_job(std::string_view id);
  // True when the running job was cancelled or the cancel is remembered for
  // a later job; false when the running job has committed. kInvalidJob.
  base::Result<bool> cancel_transcription_job(std::string_view id);
  // Frees the slot only while it still holds this very job.
  void release(const std::shared_ptr<MeetingTranscriptionJob>& job);

  // What the registry holds, for tests.
  std::size_t pending_count() const;
  bool is_pending(std::string_view id) const;
  std::shared_ptr<MeetingTranscriptionJob> current() const;

 private:
  void drop_expired_locked(std::uint64_t now);

  os::Clock& clock_;
  mutable std::mutex mutex_;
  std::shared_ptr<MeetingTranscriptionJob> current_;
  std::map<std::string, std::uint64_t, std::less<>> pending_;
};

// The program's one registry, on the system clock.
MeetingJobRegistry& meeting_job_registry();

// kCancelled when the job was cancelled or the program-wide cancel flag is
// set.
base::Status check_meeting_job_cancelled(const MeetingTranscriptionJob& job);
// From here on the job publishes whatever a cancel asks; kCancelled when it
// was cancelled first.
base::Status commit_meeting_job(MeetingTranscriptionJob& job);

// Holds a registered job for the run and releases it from its registry when
// dropped.
class MeetingJobGuard {
 public:
  MeetingJobGuard(MeetingJobRegistry& registry, std::shared_ptr<MeetingTranscriptionJob> job)
      : registry_(&registry), job_(std::move(job)) {}
  MeetingJobGuard(MeetingJobGuard&& other) noexcept
      : registry_(other.registry_), job_(std::move(other.job_)) {}
  MeetingJobGuard& operator=(MeetingJobGuard&&) = delete;
  MeetingJobGuard(const MeetingJobGuard&) = delete;
  MeetingJobGuard& operator=(const MeetingJobGuard&) = delete;
  ~MeetingJobGuard() {
    if (job_) registry_->release(job_);
  }

  MeetingTranscriptionJob& job() const { return *job_; }
  const std::shared_ptr<MeetingTranscriptionJob>& shared() const { return job_; }

 private:
  MeetingJobRegistry* registry_;
  std::shared_ptr<MeetingTranscriptionJob> job_;
};

}  // namespace native_runtime::transcription::meeting
