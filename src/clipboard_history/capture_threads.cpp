/*
 * Carries clipboard changes from the listener thread to the storage thread. The listener waits for
 * a change, reads it and offers a message to the queue; the worker takes messages, converts
 * captures into content, has the service store them and publishes the result. A generation number
 * read when the listener is spawned marks the run: once the shared number differs, the listener
 * ignores changes and the worker discards captures still queued. The worker holds the service only
 * weakly between messages, so waiting on the queue does not keep it alive.
 */
#include "clipboard_history/capture_threads.h"

#include <pthread.h>

#include <future>

#include "clipboard_history/capture_storage.h"
#include "clipboard_history/clipboard_reader.h"
#include "clipboard_history/clock.h"
#include "clipboard_history/errors.h"
#include "clipboard_history/history_service.h"
#include "os/clipboard/watcher.h"

namespace clipboard_history {
namespace {

// Linux refuses a longer name outright instead of shortening it, so it is cut first:
// "clipboard-listener" becomes "clipboard-liste". The std::string supplies the terminating zero
// that a string_view lacks.
void name_this_thread(std::string_view name) {
  ::pthread_setname_np(::pthread_self(), std::string(name.substr(0, kThreadNameBytes)).c_str());
}

// The listener's own record: what it shares with the service and what it
// remembers between changes.
struct ListenerRecord {
  CaptureSender sender;
  ListenerShared shared;
  // The generation this run belongs to; it stays fixed while the shared one moves on.
  std::uint64_t start_generation = 0;
  std::uint32_t last_sequence = 0;
};

// Moves the snapshot and the source out of the outcome. The time zone offset is taken for the
// moment of capture, not for the moment of storing.
ClipboardCaptureMessage message_of(ReadOutcome outcome, std::int64_t captured_at, std::uint64_t generation) {
  if (auto* captured = std::get_if<ReadCaptured>(&outcome)) {
    return CaptureCaptured{std::move(captured->source), std::move(captured->snapshot), captured_at, generation,
                           local_offset_minutes(captured_at)};
  }
  if (auto* failed = std::get_if<ReadFailed>(&outcome)) return CaptureFailed{std::move(failed->code)};
  return CaptureSkipped{};
}

// One owner change: read once, offer without waiting.
void handle_change(os::Env& env, os::clipboard::ClipboardWatcher& watcher, ListenerRecord& record) {
  if (record.shared.generation->load() != record.start_generation) return;  // stopped or given up
  const std::uint32_t sequence = watcher.sequence_now();
  // Several wake-ups can report the same sequence number, and it is handled once. It is remembered
  // before the read, so a failed read is not tried again for the same change.
  if (sequence == 0 || sequence == record.last_sequence) return;
  record.last_sequence = sequence;
  // A copy, so that the settings mutex is not held during the read and one change is judged by one
  // set of settings.
  const Settings settings = record.shared.settings->copy();
  const std::int64_t captured_at = std::max<std::int64_t>(0, unix_time_millis(env));
  auto message = message_of(read_clipboard_snapshot(watcher, sequence, settings), captured_at, record.start_generation);
  if (record.sender.try_send(std::move(message)).status != base::SendStatus::Accepted) {
    record.shared.dropped->fetch_add(1);
  }
  // Counted last and for refused messages too, so whoever sees this number move finds the dropped
  // count already up to date.
  record.shared.offered->fetch_add(1);
}

// `env` is held by reference and has to outlive the thread. `ready` is answered on both paths,
// because the spawning thread blocks on it.
void run_clipboard_listener(os::Env& env, ListenerRecord record, std::shared_ptr<os::clipboard::WatchStop> stop,
                            std::promise<bool> ready) {
  name_this_thread(kListenerThreadName);
  auto watcher = os::clipboard::ClipboardWatcher::open(env, stop);
  if (!watcher) {
    ready.set_value(false);
    return;
  }
  // The content already on the clipboard is not recorded.
  record.last_sequence = (*watcher)->sequence_now();
  // Answered only after the present sequence number is remembered, so a change made once the spawn
  // has returned counts as new.
  ready.set_value(true);
  while ((*watcher)->wait_for_change()) handle_change(env, **watcher, record);
}

// A storage result that moves the counters and is published.
void count_result(ClipboardHistoryService& service, const base::Result<std::int64_t>& stored) {
  // A cancelled store neither counts as a result nor is published.
  if (!stored && stored.error() == kCancelled) return;
  service.count_capture_result(stored ? std::optional<std::string>() : std::optional<std::string>(stored.error()));
  publish_clipboard_history_change(service, std::nullopt, false);
}

void store_capture(ClipboardHistoryService& service, CaptureCaptured& captured) {
  // Checked before the costly decoding. The generation is also handed to the service below, since
  // the run can end while a picture is being decoded.
  if (captured.generation != service.generation()) return;  // a capture of an ended run
  auto content = decode_clipboard_dib(std::move(captured.snapshot));
  if (!content) return count_result(service, std::unexpected(content.error()));
  count_result(service, service.store_capture(*content, captured.source, captured.captured_at,
                                              captured.offset_minutes, captured.generation));
}

}  // namespace

base::Result<ClipboardListenerHandle> spawn_clipboard_listener(os::Env& env, CaptureSender sender,
                                                               ListenerShared shared) {
  auto stop = os::clipboard::WatchStop::make();
  if (!stop) return fail(kListenerFailed);
  // The generation is read on the calling thread, so a change of it right after the spawn is
  // noticed even if the listener has not run yet.
  ListenerRecord record{std::move(sender), shared, shared.generation->load(), 0};
  std::promise<bool> ready;
  auto listening = ready.get_future();
  ClipboardListenerHandle handle;
  handle.stop = *stop;
  try {
    handle.thread = std::thread(run_clipboard_listener, std::ref(env), std::move(record), *stop, std::move(ready));
  } catch (const std::system_error&) {
    return fail(kListenerFailed);
  }
  if (!listening.get()) {
    // The thread has to be joined before the handle goes away: destroying a joinable std::thread
    // ends the process.
    handle.thread.join();
    return fail(kListenerFailed);
  }
  return handle;
}

// Signals before joining, since the listener may be blocked waiting for a change. A second call on
// the same handle does nothing.
void stop_listener_handle(ClipboardListenerHandle& handle) {
  if (handle.stop) handle.stop->signal();
  if (handle.thread.joinable()) handle.thread.join();
  handle.stop.reset();
}

void run_clipboard_worker_thread(std::weak_ptr<ClipboardHistoryService> weak, CaptureReceiver receiver) {
  while (true) {
    // This strong reference ends with the if statement, before the wait on the queue; a new one is
    // taken once a message has arrived.
    if (auto service = weak.lock()) {
      service->hold_storage_for_tests();
    } else {
      return;
    }
    auto message = receiver.recv();
    if (!message) return;
    auto service = weak.lock();
    if (!service) return;
    if (std::holds_alternative<CaptureSkipped>(*message)) {
      service->count_skipped();
      publish_clipboard_history_change(*service, std::nullopt, false);
    } else if (auto* failed = std::get_if<CaptureFailed>(&*message)) {
      service->count_capture_result(failed->code);
      publish_clipboard_history_change(*service, std::nullopt, false);
    } else {
      store_capture(*service, std::get<CaptureCaptured>(*message));
    }
  }
}

std::optional<std::thread> spawn_clipboard_worker(std::weak_ptr<ClipboardHistoryService> service,
                                                  CaptureReceiver receiver) {
  try {
    // The lambda is mutable so that the reference and the receiver can be moved out of it into the
    // worker's body. The name is set inside because a thread names itself here.
    return std::thread([service = std::move(service), receiver = std::move(receiver)]() mutable {
      name_this_thread(kStorageThreadName);
      run_clipboard_worker_thread(std::move(service), std::move(receiver));
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace clipboard_history
