#pragma once
// The remote-index threads of an index operation: each rescans its network
// roots one after another, one worker child per root, hands what it finds to
// the indexer thread over a small bounded channel, waits, and starts over
// until the operation stops. The indexer alone writes the rows.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/result.h"
#include "native_runtime/file_search/index/entry_cache.h"
#include "native_runtime/file_search/index/scope_policy.h"

namespace os {
class Env;
}

namespace native_runtime::file_search {

inline constexpr std::string_view kRemoteIndexThreadName = "plovarix-remote-index";
inline constexpr std::size_t kRemoteChannelCapacity = 16;
inline constexpr std::size_t kMaxRemoteIndexThreads = 2;

namespace remote_message {
// A new cycle of the root begins; sent before its worker starts.
struct RootStarted {
  std::string root;
};
// At most 128 entries found in the root.
struct RootRows {
  std::string root;
  std::vector<IndexEntry> entries;
};
// The root's cycle ended: the scan's skipped count, or its error.
struct RootFinished {
  std::string root;
  base::Result<std::uint64_t> outcome;
};
}  // namespace remote_message

using RemoteMessage = std::variant<remote_message::RootStarted, remote_message::RootRows, remote_message::RootFinished>;

struct RemoteIndexTiming {
  std::chrono::milliseconds wait_step{100};
  int wait_steps = 300;               // after a cycle without failures
  int wait_steps_after_failure = 50;  // after a cycle with one
  std::chrono::milliseconds send_retry{15};
};

// What one remote-index thread owns.
struct RemoteIndexJob {
  std::vector<std::string> roots;
  ScopePolicy policy;
  base::Sender<RemoteMessage> channel;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<std::uint64_t>> remote_generation;
  RemoteIndexTiming timing;
};

// Sends, retrying while the channel is full. "file-search:cancelled" once
// the stop flag is set or the receiver is gone; the message is dropped then.
base::Status send_until_accepted(os::Env& env, base::Sender<RemoteMessage>& channel, const std::atomic<bool>& stop,
                                 RemoteMessage message, std::chrono::milliseconds retry = std::chrono::milliseconds(15));

// The thread body: cycles over the roots until the stop flag is seen in a
// wait or a send fails. Raising remote_generation ends a wait at once.
void run_remote_index(os::Env& env, RemoteIndexJob job);

// Every second root from `first` on: thread i of n gets roots i, i + n, ...
std::vector<std::string> deal_roots(std::span<const std::string> roots, std::size_t first, std::size_t step);

}  // namespace native_runtime::file_search
