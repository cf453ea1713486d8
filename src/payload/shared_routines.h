#pragma once
// Small routines several tools share: a bounded send that honours a cancel
// flag, forwarding watcher events to the indexer, UTF-16LE bytes of a text, and
// releasing a video preview job's registration.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/result.h"

namespace payload {

// Offers `message` until the channel takes it; "file-search:cancelled" once the
// flag is set or the receiver is gone. Sleeps 15 ms while the channel is full.
template <class T>
base::Status send_until_accepted(base::Sender<T>& sender, const std::atomic<bool>& cancel, T message) {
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
        base::sleep_for_millis(15);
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

// UTF-16 code units of `text`, low byte first, no byte-order mark. Bytes that
// are not UTF-8 travel as lone surrogates (base::path_to_utf16).
std::vector<std::uint8_t> encode_utf16le_bytes(std::string_view text);
// Byte pairs as little-endian UTF-16 units; a last odd byte is left out
// (callers refuse odd lengths first).
std::u16string utf16_from_bytes(std::string_view bytes);

// The media tools' table of video preview jobs. A running job's entry holds
// its cancellation signal; dropping the signal wakes the job.
class PreviewJobRegistry {
 public:
  struct Entry {
    bool running = false;
    std::shared_ptr<base::OneShotSignal> cancel;  // held only by the registry
  };
  std::mutex& mutex() { return mutex_; }
  // Marks the lock as abandoned by a failed holder; later users change nothing.
  void poison() { poisoned_ = true; }
  bool poisoned() const { return poisoned_; }
  std::map<std::string, Entry>& entries() { return entries_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::map<std::string, Entry> entries_;
};

void release_preview_job(PreviewJobRegistry& registry, const std::string& request_id);

}  // namespace payload
