#pragma once
// What the file-system watcher hands to the indexer, and the channel sends on
// the way: events that matter are offered without waiting, and a bounded send
// retries while its channel is full, waiting on the Env's clock.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/result.h"
#include "os/env.h"

namespace native_runtime::file_search {

inline constexpr std::chrono::milliseconds kFullChannelWait{15};

// Offers `message` until the channel takes it; "file-search:cancelled" once the
// flag is set or the receiver is gone. Waits `retry` while the channel is full.
template <class T>
base::Status send_until_accepted(os::Env& env, base::Sender<T>& sender, const std::atomic<bool>& cancel, T message,
                                 std::chrono::milliseconds retry = kFullChannelWait) {
  while (true) {
    if (cancel.load(std::memory_order_relaxed)) return base::fail("file-search:cancelled");
    auto outcome = sender.try_send(std::move(message));
    switch (outcome.status) {
      case base::SendStatus::Accepted:
        return {};
      case base::SendStatus::Disconnected:
        return base::fail("file-search:cancelled");
      case base::SendStatus::Full:
        message = std::move(*outcome.returned);
        env.sleep_for(retry);
        break;
    }
  }
}

enum class WatchKind { Access, Create, Modify, Remove, Other };

struct WatchEvent {
  bool is_error = false;  // a watcher error rather than an event
  std::string error;
  WatchKind kind = WatchKind::Other;
  std::vector<std::filesystem::path> paths;
  bool rescan = false;
};

struct IndexerWatchContext {
  base::Sender<WatchEvent>* events = nullptr;
  std::filesystem::path data_folder;  // the folder that holds the index database
  std::function<bool(const std::filesystem::path&)> scope_excludes;
  std::atomic<bool>* missed_events = nullptr;
};

// Drops irrelevant events, offers the rest without waiting; a refused offer sets
// the missed-events flag.
void forward_watch_event(IndexerWatchContext& context, WatchEvent event);

}  // namespace native_runtime::file_search
