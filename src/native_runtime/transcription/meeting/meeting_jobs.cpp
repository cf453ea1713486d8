/*
 * Keeps track of the one meeting transcription that may be registered and decides whether a cancel
 * or a commit reaches it first. The registry guards its current job and its remembered cancels
 * with one mutex, while each job guards its own cancelled and committed flags with another.
 * Registering consumes a remembered cancel of the same id, so the new job can start out already
 * cancelled. When both locks are needed, the registry's is taken first and the job's inside it;
 * the job functions here take no registry lock, which rules out a deadlock between the two.
 */
#include "native_runtime/transcription/meeting/meeting_jobs.h"

#include <algorithm>

#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/transcription/media/transcription_steps.h"
#include "os/system_env.h"

namespace native_runtime::transcription::meeting {

namespace {

constexpr std::size_t kMaxJobIdBytes = 80;

bool is_job_id_byte(char c) {
  return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

base::Status cancelled() { return base::fail(std::string(media::kCancelled)); }

}  // namespace

bool is_valid_meeting_job_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxJobIdBytes && std::all_of(id.begin(), id.end(), is_job_id_byte);
}

bool MeetingTranscriptionJob::cancel() {
  std::lock_guard lock(mutex_);
  if (committed_) return false;
  cancelled_ = true;
  return true;
}

base::Status check_meeting_job_cancelled(const MeetingTranscriptionJob& job) {
  {
    std::lock_guard lock(job.mutex_);
    if (job.cancelled_) return cancelled();
  }
  if (core::conversion::conversion_stop_requested()) return cancelled();
  return {};
}

// The test and the mark happen under one lock, so a racing cancel() either comes first and makes
// this fail, or comes later and returns false.
base::Status commit_meeting_job(MeetingTranscriptionJob& job) {
  std::lock_guard lock(job.mutex_);
  if (job.cancelled_ || core::conversion::conversion_stop_requested()) return cancelled();
  job.committed_ = true;
  return {};
}

MeetingJobRegistry::MeetingJobRegistry(os::Clock& clock) : clock_(clock) {}

void MeetingJobRegistry::drop_expired_locked(std::uint64_t now) {
  // Ages are unsigned differences, so `now` must not be earlier than a stored time; both callers
  // read the monotonic clock while holding the registry's lock. A cancel stored at 1,000 is kept
  // at 60,999 and dropped at 61,000.
  std::erase_if(pending_, [now](const auto& entry) { return now - entry.second >= kPendingCancelLifetimeMillis; });
}

base::Result<std::shared_ptr<MeetingTranscriptionJob>> MeetingJobRegistry::register_meeting_job(std::string_view id) {
  if (!is_valid_meeting_job_id(id)) return base::fail(std::string(kInvalidJob));
  std::lock_guard lock(mutex_);
  if (current_) return base::fail(std::string(kBusy));
  drop_expired_locked(clock_.monotonic_millis());
  bool was_cancelled = false;
  if (auto found = pending_.find(id); found != pending_.end()) {
    // Erased on use, so one remembered cancel stops one job and a later job may reuse the id.
    pending_.erase(found);
    was_cancelled = true;
  }
  current_ = std::make_shared<MeetingTranscriptionJob>(std::string(id), was_cancelled);
  return current_;
}

base::Result<bool> MeetingJobRegistry::cancel_transcription_job(std::string_view id) {
  if (!is_valid_meeting_job_id(id)) return base::fail(std::string(kInvalidJob));
  std::lock_guard lock(mutex_);
  // A cancel of the current id is not remembered, even when the job has already committed and the
  // answer is false.
  if (current_ && current_->id() == id) return current_->cancel();
  const std::uint64_t now = clock_.monotonic_millis();
  drop_expired_locked(now);
  if (pending_.size() >= kPendingCancelLimit) pending_.clear();
  pending_.insert_or_assign(std::string(id), now);
  return true;
}

void MeetingJobRegistry::release(const std::shared_ptr<MeetingTranscriptionJob>& job) {
  std::lock_guard lock(mutex_);
  // Compares the job object and not its id, so a late release cannot free the slot of a newer job
  // with the same id.
  if (current_ == job) current_.reset();
}

std::size_t MeetingJobRegistry::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

bool MeetingJobRegistry::is_pending(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return pending_.find(id) != pending_.end();
}

std::shared_ptr<MeetingTranscriptionJob> MeetingJobRegistry::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

MeetingJobRegistry& meeting_job_registry() {
  static MeetingJobRegistry registry(os::system_clock());
  return registry;
}

}  // namespace native_runtime::transcription::meeting
