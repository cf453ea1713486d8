#pragma once
// Clipboard history's one service per process: the open store, the live
// settings and status, the two capture threads and the recording lifecycle,
// and the one place every change is announced (`publish_clipboard_history_change`).
//
// Locks, in order: the service-slot lock of the state or the lifecycle lock
// (never both), then the store lock, then the settings lock; the status lock,
// the listener, sender and worker slots and the tray slot last, never two at
// a time.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "clipboard_history/capture_threads.h"
#include "clipboard_history/clipboard_host.h"
#include "clipboard_history/clipboard_writer.h"
#include "clipboard_history/history_store.h"
#include "clipboard_history/payloads.h"
#include "clipboard_history/settings.h"

namespace os {
class Env;
}

namespace clipboard_history {

inline constexpr std::string_view kHistoryChangedEvent = "clipboard-history-changed";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kScreenshotHistoryWindowLabel = "screenshot-history";
inline constexpr std::int64_t kMaintenanceIntervalMillis = 60'000;

// What a service is built with besides its Env and host.
struct ClipboardHistoryConfig {
  // Runs on "clipboard-storage" before each message it takes (tests hold
  // the worker with it).
  std::function<void()> before_storing;
  // Options of the writer's owner thread.
  os::clipboard::ClipboardOwnerOptions owner;
  // How long a clipboard manager may take to keep our content at exit.
  std::chrono::milliseconds hand_over_timeout{1000};
};

class ClipboardHistoryService;

// Quick screenshot's viewer for a pinned image (the PNG is handed over).
using ClipboardImagePinner = std::function<base::Status(std::vector<std::uint8_t> png)>;
inline constexpr std::string_view kPinUnavailable = "clipboard:pin-unavailable";

// The tray's recording item and the tray's language, once attached.
struct TraySlot {
  std::mutex mutex;
  std::shared_ptr<ClipboardTrayItem> item;
  std::string language;
};

// The drag files this run wrote for history entries, by entry: they go with
// the entry.
struct DragFileSlot {
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::string>> files;  // entry id, file name
};

// The managed state: the service slot (filled once), the tray slot, the
// shutdown phase and the clipboard writer, which works without a service.
class ClipboardHistoryState {
 public:
  enum Phase : std::uint8_t { kRunning = 0, kStopping = 1, kStopped = 2 };

  ClipboardHistoryState(os::Env& env, std::shared_ptr<ClipboardHistoryHost> host,
                        std::shared_ptr<const KeyProtection> key_protection, ClipboardHistoryConfig config = {});
  ~ClipboardHistoryState();

  os::Env& env() const { return env_; }
  ClipboardHistoryHost& host() const { return *host_; }
  const KeyProtection& key_protection() const { return *key_protection_; }
  const ClipboardHistoryConfig& config() const { return config_; }
  ClipboardWriter& writer() { return writer_; }
  const std::shared_ptr<TraySlot>& tray() const { return tray_; }
  DragFileSlot& drag_files() { return drag_files_; }

  std::mutex& service_mutex() { return service_mutex_; }
  std::shared_ptr<ClipboardHistoryService>& service_slot() { return service_; }
  // The service when one exists (takes the slot lock).
  std::shared_ptr<ClipboardHistoryService> service();

  std::atomic<std::uint8_t>& phase() { return phase_; }

  // Set once at assembly; until then a pin answers "clipboard:pin-unavailable".
  void set_image_pinner(ClipboardImagePinner pinner);
  base::Status pin_image(std::vector<std::uint8_t> png) const;

 private:
  os::Env& env_;
  std::shared_ptr<ClipboardHistoryHost> host_;
  std::shared_ptr<const KeyProtection> key_protection_;
  ClipboardHistoryConfig config_;
  ClipboardWriter writer_;
  std::shared_ptr<TraySlot> tray_ = std::make_shared<TraySlot>();
  DragFileSlot drag_files_;
  std::mutex service_mutex_;
  std::shared_ptr<ClipboardHistoryService> service_;
  std::atomic<std::uint8_t> phase_{kRunning};
  mutable std::mutex pinner_mutex_;
  ClipboardImagePinner pinner_;
};

class ClipboardHistoryService {
 public:
  ClipboardHistoryService(ClipboardHistoryState& state, HistoryStore store, Settings settings);
  ~ClipboardHistoryService();
  ClipboardHistoryService(const ClipboardHistoryService&) = delete;
  ClipboardHistoryService& operator=(const ClipboardHistoryService&) = delete;

  ClipboardHistoryState& state() const { return state_; }
  os::Env& env() const { return state_.env(); }

  std::mutex& lifecycle_mutex() { return lifecycle_; }
  std::mutex& store_mutex() { return store_mutex_; }
  HistoryStore& store() { return store_; }  // under the store lock
  // For a long scan holding the store lock: when a capture waits for it,
  // lets the lock go until the capture has it, then takes it again.
  void let_captures_in(std::unique_lock<std::mutex>& store_lock);
  const std::shared_ptr<SharedSettings>& settings() const { return settings_; }
  Settings settings_copy() const { return settings_->copy(); }
  void replace_settings(Settings settings);

  std::uint64_t generation() const { return generation_->load(); }
  std::uint64_t advance_generation() { return generation_->fetch_add(1) + 1; }
  std::uint64_t dropped() const { return dropped_->load(); }
  std::uint64_t offered() const { return offered_->load(); }
  bool stopping() const { return stopping_.load(); }
  void set_stopping() { stopping_.store(true); }
  std::atomic<std::uint64_t>& main_ticket() { return tickets_[0]; }
  std::atomic<std::uint64_t>& screenshot_history_ticket() { return tickets_[1]; }

  // The status record (status lock).
  bool recording() const;
  void set_recording(bool enabled);
  ClipboardStatus status_copy() const;
  void set_last_error(std::optional<std::string> error);
  // captured += 1 and lastError cleared (none), or failed += 1 and lastError
  // the error; "clipboard:storage-failed" and "clipboard:capacity" also give
  // recording up.
  void count_capture_result(const std::optional<std::string>& error);
  void count_skipped();
  std::uint64_t advance_revision();

  // Stores one capture under the store lock: "clipboard:cancelled" when its
  // run ended (generation, or recording off) meanwhile.
  base::Result<std::int64_t> store_capture(const Content& content, const std::optional<std::string>& source,
                                           std::int64_t captured_at, std::int32_t offset_minutes,
                                           std::uint64_t generation);

  // The capture queue and the threads (their slots' locks inside).
  std::optional<CaptureSender> clone_sender();
  std::optional<CaptureSender> take_sender();
  void put_listener(ClipboardListenerHandle handle);
  std::optional<ClipboardListenerHandle> take_listener();
  std::optional<std::thread> take_worker();
  void start(CaptureSender sender, std::thread worker);

  ListenerShared listener_shared() const { return {settings_, generation_, dropped_, offered_}; }
  void reset_run_counters(std::int64_t started_at);
  void reset_dropped() { dropped_->store(0); }

  std::atomic<std::int64_t>& last_maintenance() { return last_maintenance_; }
  void hold_storage_for_tests() const {
    if (state_.config().before_storing) state_.config().before_storing();
  }

 private:
  ClipboardHistoryState& state_;
  std::shared_ptr<SharedSettings> settings_ = std::make_shared<SharedSettings>();
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> offered_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::mutex store_mutex_;
  // Captures waiting for the store lock.
  std::atomic<int> capture_waiters_{0};
  HistoryStore store_;
  mutable std::mutex status_mutex_;
  ClipboardStatus status_;
  std::atomic<std::uint64_t> tickets_[2]{};
  std::atomic<std::int64_t> last_maintenance_{0};
  std::mutex listener_mutex_;
  std::optional<ClipboardListenerHandle> listener_;
  std::mutex sender_mutex_;
  std::optional<CaptureSender> sender_;
  std::mutex worker_mutex_;
  std::optional<std::thread> worker_;
  std::mutex lifecycle_;
  std::atomic<bool> stopping_{false};
};

// The service, opened on first use: "clipboard:cancelled" once the exit has
// begun, the store's and the settings' errors unchanged,
// "clipboard:listener-failed" when "clipboard-storage" cannot start.
base::Result<std::shared_ptr<ClipboardHistoryService>> ensure_clipboard_service(ClipboardHistoryState& state);

// False without a service.
bool is_clipboard_recording(ClipboardHistoryState& state);

base::Status start_clipboard_recording(ClipboardHistoryService& service);
base::Status stop_clipboard_recording(ClipboardHistoryService& service);
// Ends the current run without saving (callers hold the lifecycle lock).
void stop_clipboard_listener(ClipboardHistoryService& service);
// Saves the settings with the recording flag, then publishes.
base::Status persist_clipboard_recording_state(ClipboardHistoryService& service);
// The status for the front end; runs the retention pass once a minute.
base::Result<ClipboardStatus> clipboard_status_snapshot(ClipboardHistoryService& service);

// Advances the revision, tells "main" and "screenshot-history", updates the
// tray and, while not recording, the resume file. Nothing once stopping.
void publish_clipboard_history_change(ClipboardHistoryService& service, std::optional<std::int64_t> record_id,
                                      bool library);

// The item's text and check mark for the recording flag; nothing before
// the item is attached.
void refresh_clipboard_tray_item(ClipboardHistoryState& state, bool recording);
// Attaches the tray's item (made by the tray with its first state) and the
// tray's language, replacing an earlier pair.
void clipboard_tray_status_text(ClipboardHistoryState& state, std::shared_ptr<ClipboardTrayItem> item,
                                std::string language);

// "Clipboard history: recording" and the like; Chinese only for exactly "zh".
std::string_view clipboard_tray_item_text(std::string_view language, bool recording);
std::string_view clipboard_tray_tooltip(bool recording);

// The start of the local day of `now`, by floor division.
std::int64_t local_day_start(std::int64_t now, std::int32_t offset_minutes);

}  // namespace clipboard_history
