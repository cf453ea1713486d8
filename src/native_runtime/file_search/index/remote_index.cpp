/*
 * Scans network roots over and over on a thread of its own and passes what a worker finds to the
 * indexer as messages. For each root run_remote_index() sends a start, the batches of rows and an
 * end, in that order, and it pauses after the last root.
 */
#include "native_runtime/file_search/index/remote_index.h"

#include "native_runtime/file_search/index/watch_events.h"
#include "native_runtime/file_search/worker/worker_client.h"
#include "os/env.h"

namespace native_runtime::file_search {

base::Status send_until_accepted(os::Env& env, base::Sender<RemoteMessage>& channel, const std::atomic<bool>& stop,
                                 RemoteMessage message, std::chrono::milliseconds retry) {
  return send_until_accepted<RemoteMessage>(env, channel, stop, std::move(message), retry);
}

// Step must be above zero, or the loop would not advance; a first index past the end gives an
// empty list.
std::vector<std::string> deal_roots(std::span<const std::string> roots, std::size_t first, std::size_t step) {
  std::vector<std::string> dealt;
  for (std::size_t i = first; i < roots.size(); i += step) dealt.push_back(roots[i]);
  return dealt;
}

void run_remote_index(os::Env& env, RemoteIndexJob job) {
  const std::atomic<bool>& stop = *job.stop;
  const auto spec = policy_spec(job.policy);
  auto send = [&](RemoteMessage message) {
    return send_until_accepted(env, job.channel, stop, std::move(message), job.timing.send_retry);
  };
  while (true) {
    // Read before the scans, so a raise that comes while they run still cuts the following wait
    // short.
    const std::uint64_t generation = job.remote_generation->load(std::memory_order_relaxed);
    bool any_failure = false;
    for (const auto& root : job.roots) {
      if (!send(remote_message::RootStarted{root})) return;
      auto outcome = run_worker_blocking(env, root, stop, spec, [&](std::vector<IndexEntry> batch) -> base::Status {
        return send(remote_message::RootRows{root, std::move(batch)});
      });
      // A run that ended by a failed send ends the thread: nothing more goes out.
      if (stop.load(std::memory_order_relaxed)) return;
      if (!outcome) any_failure = true;
      if (!send(remote_message::RootFinished{root, std::move(outcome)})) return;
    }
    // With the default timing the pause is 300 steps of 100 ms, or 30 s, and 5 s after a failure.
    const int steps = any_failure ? job.timing.wait_steps_after_failure : job.timing.wait_steps;
    for (int step = 0; step < steps; ++step) {
      if (stop.load(std::memory_order_relaxed)) return;
      if (job.remote_generation->load(std::memory_order_relaxed) != generation) break;
      env.sleep_for(job.timing.wait_step);
    }
  }
}

}  // namespace native_runtime::file_search
