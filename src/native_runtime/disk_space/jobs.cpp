/*
 * Carries a disk scan request from its checks to its JSON reply. A start claims the single running
 * slot, hands the walk to the context's blocking runner and then passes the outcome through the
 * finish step, which frees the slot and keeps the result for later paging. Cancels reach a running
 * walk through atomic flags on the shared job, while a cancel that matches no job waits in a list
 * that the next start consults. The state's lock guards the slot, the result and that list.
 */
#include "native_runtime/disk_space/jobs.h"

#include <algorithm>

#include "native_runtime/disk_space/tree.h"
#include "os/env.h"

namespace native_runtime::disk_space {
namespace {

std::unexpected<std::string> failure(std::string_view code) { return std::unexpected(std::string(code)); }

}  // namespace

bool is_valid_job_id(std::string_view job_id) {
  if (job_id.empty() || job_id.size() > 80) return false;
  return std::all_of(job_id.begin(), job_id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

// The caller must hold the lock. Division drops the odd milliseconds, so a cancel aged 59,999 ms
// counts as 59 seconds and stays, while one aged 60,000 ms goes.
void DiskSpaceState::drop_expired_cancels() {
  const std::uint64_t now = env_.monotonic_millis();
  std::erase_if(pending_, [now](const PendingCancel& p) { return (now - p.at_ms) / 1000 >= kPendingCancelSeconds; });
}

base::Result<std::shared_ptr<DiskScanJob>> begin_disk_job(DiskSpaceState& state, std::string_view job_id) {
  if (!is_valid_job_id(job_id)) return failure(kRequestError);
  std::lock_guard lock(state.mutex_);
  // Expiry comes before the lookup, or a stale cancel would still refuse this start.
  state.drop_expired_cancels();
  const auto named = std::find_if(state.pending_.begin(), state.pending_.end(),
                                  [&](const auto& p) { return p.job_id == job_id; });
  // A waiting cancel is used up by the start it refuses, so a later start with the same id can go
  // ahead. It is tested before the busy check and so wins over it.
  if (named != state.pending_.end()) {
    state.pending_.erase(named);
    return failure(kCancelled);
  }
  if (state.running_) return failure(kBusy);
  state.running_ = std::make_shared<DiskScanJob>(std::string(job_id));
  return state.running_;
}

bool cancel_disk_job(DiskSpaceState& state, std::string_view job_id, bool release) {
  std::lock_guard lock(state.mutex_);
  bool accepted = false;
  bool known = false;
  if (state.running_ && state.running_->job_id == job_id) {
    state.running_->cancel.exchange(true);
    if (release) state.running_->release.exchange(true);
    accepted = known = true;
  }
  // A finished job counts as known even without a release, so a late cancel leaves no entry behind
  // to refuse a future start.
  if (state.result_ && state.result_->job_id == job_id) {
    known = true;
    if (release) state.result_.reset();
  }
  if (!known) {
    state.drop_expired_cancels();
    // Removing the older entry first renews its time and keeps one entry for each id. With 32
    // waiting, a repeated id drops the list to 31 and fits again, whereas a new id is not
    // recorded.
    std::erase_if(state.pending_, [&](const auto& p) { return p.job_id == job_id; });
    if (state.pending_.size() < kMaxPendingCancels)
      state.pending_.push_back({std::string(job_id), state.env_.monotonic_millis()});
  }
  return accepted;
}

base::Result<std::shared_ptr<const DiskScanResult>> finish_disk_job(
    DiskSpaceState& state, const std::shared_ptr<DiskScanJob>& job,
    base::Result<std::shared_ptr<DiskScanResult>> outcome) {
  std::lock_guard lock(state.mutex_);
  // The slot is freed before the returns below, because a failed or released job left here would
  // keep later starts busy.
  if (state.running_ && state.running_->job_id == job->job_id) state.running_.reset();
  // A release outranks the outcome, so even a completed scan is discarded. A failed outcome also
  // returns before the assignment and leaves the previous result in place.
  if (job->release.load()) return failure(kCancelled);
  if (!outcome) return std::unexpected(outcome.error());
  state.result_ = std::move(*outcome);
  return state.result_;
}

base::Result<std::shared_ptr<const DiskScanResult>> find_disk_result(DiskSpaceState& state, std::string_view job_id) {
  std::lock_guard lock(state.mutex_);
  if (!state.result_ || state.result_->job_id != job_id) return failure(kExpired);
  return state.result_;
}

void cancel_disk_space_jobs(DiskSpaceState& state) {
  std::lock_guard lock(state.mutex_);
  // The slot itself stays taken; the finish step clears it once the walk has returned.
  if (state.running_) {
    state.running_->cancel.exchange(true);
    state.running_->release.exchange(true);
  }
  state.result_.reset();
}

base::Result<payload::Json> run_disk_space_request(DiskSpaceContext& context, std::string_view window_label,
                                                   const Request& request) {
  if (window_label != kMainWindow) return failure(kForbidden);
  if (!is_valid_job_id(request.job_id)) return failure(kRequestError);
  DiskSpaceState& state = context.state;
  if (request.action == "start") {
    if (!request.root) return failure(kRootError);
    auto job = begin_disk_job(state, request.job_id);
    if (!job) return std::unexpected(job.error());
    base::Result<std::shared_ptr<DiskScanResult>> outcome = failure(kWorkerError);
    const DiskProgressSink sink = [&context](const DiskScanProgress& progress) {
      if (context.emit_progress) context.emit_progress(progress_json(progress));
    };
    // The work borrows locals of this call by reference, so the runner must be done with it before
    // returning.
    const bool ran = context.run_blocking([&] {
      outcome = disk_space_engine(state.env(), *request.root, request.job_id, (*job)->cancel, context.limits, sink,
                                  context.hooks);
    });
    // Whatever the work left behind is replaced when the runner reports failure, and the finish
    // step still runs so that the slot is released.
    if (!ran) outcome = failure(kWorkerError);
    auto stored = finish_disk_job(state, *job, std::move(outcome));
    if (!stored) return std::unexpected(stored.error());
    try {
      return summary_json(**stored);
    } catch (const std::exception&) {
      // The result is already stored at this point, so its children can still be requested
      // although the summary failed.
      return failure(kResultError);
    }
  }
  if (request.action == "cancel" || request.action == "release") {
    return accepted_json(cancel_disk_job(state, request.job_id, request.action == "release"));
  }
  if (request.action == "children") {
    // This shared pointer keeps the tree alive while the page is built without the lock, even if a
    // release or a newer scan replaces the stored result meanwhile.
    auto result = find_disk_result(state, request.job_id);
    if (!result) return std::unexpected(result.error());
    base::Result<payload::Json> reply = failure(kWorkerError);
    const bool ran = context.run_blocking([&] {
      auto page = build_children_page(**result, request.node_id.value_or(0), request.offset.value_or(0),
                                      request.limit.value_or(kDefaultPageLimit));
      if (!page) {
        reply = std::unexpected(page.error());
        return;
      }
      // Caught inside the work, so a failed conversion becomes a reply and does not escape into
      // the runner.
      try {
        reply = page_json(*page);
      } catch (const std::exception&) {
        reply = failure(kResultError);
      }
    });
    if (!ran) return failure(kWorkerError);
    return reply;
  }
  return failure(kRequestError);
}

}  // namespace native_runtime::disk_space
