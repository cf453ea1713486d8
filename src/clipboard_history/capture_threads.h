#pragma once
// The two threads of recording. "clipboard-listener" hears every CLIPBOARD
// owner change on its own X connection, reads the new content once and
// offers the outcome to a queue of 2 without waiting (a refused offer is
// counted as dropped); it lives from a start to the next stop of recording.
// "clipboard-storage" takes the outcomes one by one, turns captures into
// content, stores them and publishes; it lives as long as the service.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "base/channel.h"
#include "base/result.h"
#include "clipboard_history/clipboard_snapshot.h"
#include "clipboard_history/settings.h"

namespace os {
class Env;
}
namespace os::clipboard {
class WatchStop;
}

namespace clipboard_history {

class ClipboardHistoryService;

inline constexpr std::string_view kListenerThreadName = "clipboard-listener";
inline constexpr std::string_view kStorageThreadName = "clipboard-storage";
// Linux keeps 15 bytes of a thread's name: what the task list shows.
inline constexpr std::size_t kThreadNameBytes = 15;
inline constexpr std::string_view kListenerThreadTaskName = kListenerThreadName.substr(0, kThreadNameBytes);
inline constexpr std::string_view kStorageThreadTaskName = kStorageThreadName.substr(0, kThreadNameBytes);
inline constexpr std::size_t kCaptureQueueCapacity = 2;

// The live settings, shared with the listener.
struct SharedSettings {
  mutable std::mutex mutex;
  Settings value;

  Settings copy() const {
    std::lock_guard lock(mutex);
    return value;
  }
};

struct CaptureCaptured {
  std::optional<std::string> source;
  ClipboardSnapshot snapshot;
  std::int64_t captured_at = 0;
  std::uint64_t generation = 0;
  std::int32_t offset_minutes = 0;
};
struct CaptureSkipped {};
struct CaptureFailed {
  std::string code;
};
using ClipboardCaptureMessage = std::variant<CaptureCaptured, CaptureSkipped, CaptureFailed>;

using CaptureSender = base::Sender<ClipboardCaptureMessage>;
using CaptureReceiver = base::Receiver<ClipboardCaptureMessage>;

// What the listener shares with the service.
struct ListenerShared {
  std::shared_ptr<SharedSettings> settings;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped;
  // Changes read to their end and offered to the queue (kept or dropped):
  // what a waiter watches to know the listener is done with one.
  std::shared_ptr<std::atomic<std::uint64_t>> offered;
};

struct ClipboardListenerHandle {
  std::thread thread;
  std::shared_ptr<os::clipboard::WatchStop> stop;  // the thread's quit
};

// Starts the listener and waits until it listens; "clipboard:listener-failed"
// for any failure of its start.
base::Result<ClipboardListenerHandle> spawn_clipboard_listener(os::Env& env, CaptureSender sender,
                                                               ListenerShared shared);

// Ends the listener and waits for it.
void stop_listener_handle(ClipboardListenerHandle& handle);

// The body of "clipboard-storage"; ends when the queue is closed and empty
// or the service is gone.
void run_clipboard_worker_thread(std::weak_ptr<ClipboardHistoryService> service, CaptureReceiver receiver);

// Starts "clipboard-storage"; none when the thread cannot start.
std::optional<std::thread> spawn_clipboard_worker(std::weak_ptr<ClipboardHistoryService> service,
                                                  CaptureReceiver receiver);

}  // namespace clipboard_history
