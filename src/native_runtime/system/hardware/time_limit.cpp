/*
 * Runs the work on a detached thread while the caller waits for whichever comes first, the
 * finished work or the Env's timer. The thread, the timer callback and the caller share one
 * Waiting record by shared_ptr, so it lives until the last of them lets go.
 */
#include "native_runtime/system/hardware/time_limit.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "os/env.h"

namespace native_runtime::system::hardware {
namespace {

struct Waiting {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<scripts::ScriptOutcome> outcome;
  std::exception_ptr error;
  bool done = false;
  bool late = false;
};

}  // namespace

std::string time_limit_error(std::chrono::milliseconds limit) {
  return "no answer within " + std::to_string(limit.count()) + " ms";
}

scripts::ScriptOutcome run_within(os::Env& env, std::chrono::milliseconds limit,
                                  std::function<scripts::ScriptOutcome()> work) {
  auto waiting = std::make_shared<Waiting>();
  // Nothing cancels the work after the limit, so whatever it captured must stay valid beyond the
  // return of run_within.
  std::thread([waiting, work = std::move(work)] {
    std::optional<scripts::ScriptOutcome> outcome;
    std::exception_ptr error;
    try {
      outcome = work();
    } catch (...) {
      error = std::current_exception();
    }
    // The work ran without the lock; only its result is stored under it.
    std::lock_guard lock(waiting->mutex);
    waiting->outcome = std::move(outcome);
    waiting->error = error;
    waiting->done = true;
    waiting->changed.notify_all();
  }).detach();
  env.schedule_after(limit, [waiting] {
    std::lock_guard lock(waiting->mutex);
    waiting->late = true;
    waiting->changed.notify_all();
  });
  std::unique_lock lock(waiting->mutex);
  // The predicate covers work that ended before the wait began. `done` is then tested first, so an
  // outcome that arrived together with the limit still wins.
  waiting->changed.wait(lock, [&] { return waiting->done || waiting->late; });
  if (!waiting->done) return scripts::ScriptOutcome::failed(time_limit_error(limit));
  if (waiting->error) std::rethrow_exception(waiting->error);
  return std::move(*waiting->outcome);
}

}  // namespace native_runtime::system::hardware
