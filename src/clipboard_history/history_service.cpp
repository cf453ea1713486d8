/*
 * Runs clipboard recording from opening the store to announcing each change. The first caller of
 * ensure_clipboard_service opens the store and starts the storage worker, and starting a recording
 * then spawns a listener with a clone of the worker's sender. Captures come back through
 * store_capture, which accepts them only while the generation they carry is still current.
 * Starting, stopping and giving up all advance that generation, so captures still queued from an
 * ended run are refused without emptying the queue. Start and stop finish by saving the recording
 * flag and publishing the change to the windows and the tray.
 */
#include "clipboard_history/history_service.h"

#include "base/log.h"
#include "clipboard_history/capture_storage.h"
#include "clipboard_history/clock.h"
#include "clipboard_history/drag.h"
#include "clipboard_history/errors.h"
#include "clipboard_history/history_limits.h"
#include "clipboard_history/settings_storage.h"
#include "os/env.h"

namespace clipboard_history {
namespace {

// A clock set before 1970 gives 0 rather than a negative time.
std::int64_t now_millis(const os::Env& env) { return std::max<std::int64_t>(0, unix_time_millis(env)); }

// Builds the event body as JSON text. A library change wins over a record id, and with neither the
// body is the bare number: revision 7 with id 42 gives {"recordId":42,"revision":7}, a library
// change gives {"library":true,"revision":7}, otherwise 7.
std::string change_payload(std::uint64_t revision, std::optional<std::int64_t> record_id, bool library) {
  const std::string r = std::to_string(revision);
  if (library) return "{\"library\":true,\"revision\":" + r + "}";
  if (record_id) return "{\"recordId\":" + std::to_string(*record_id) + ",\"revision\":" + r + "}";
  return r;
}

}  // namespace

// The writer reads its options from the member config_, as the parameter has been moved from by
// then. This relies on config_ being declared before writer_ in the class, since members are
// initialised in declaration order.
ClipboardHistoryState::ClipboardHistoryState(os::Env& env, std::shared_ptr<ClipboardHistoryHost> host,
                                             std::shared_ptr<const KeyProtection> key_protection,
                                             ClipboardHistoryConfig config)
    : env_(env),
      host_(std::move(host)),
      key_protection_(std::move(key_protection)),
      config_(std::move(config)),
      writer_(env, config_.owner) {}

ClipboardHistoryState::~ClipboardHistoryState() = default;

void ClipboardHistoryState::set_image_pinner(ClipboardImagePinner pinner) {
  std::lock_guard lock(pinner_mutex_);
  pinner_ = std::move(pinner);
}

// The pinner is copied under its lock and called after the lock is released, so a slow pinner does
// not block set_image_pinner, and one that calls back into it does not deadlock.
base::Status ClipboardHistoryState::pin_image(std::vector<std::uint8_t> png) const {
  ClipboardImagePinner pinner;
  {
    std::lock_guard lock(pinner_mutex_);
    pinner = pinner_;
  }
  if (!pinner) return base::fail(std::string(kPinUnavailable));
  return pinner(std::move(png));
}

// Null until the first successful ensure_clipboard_service. It waits while another thread is
// opening the service, and must not be called with service_mutex() already held.
std::shared_ptr<ClipboardHistoryService> ClipboardHistoryState::service() {
  std::lock_guard lock(service_mutex_);
  return service_;
}

ClipboardHistoryService::ClipboardHistoryService(ClipboardHistoryState& state, HistoryStore store, Settings settings)
    : state_(state), store_(std::move(store)) {
  // Written without the settings lock: no other thread can reach the object during construction.
  settings_->value = std::move(settings);
}

ClipboardHistoryService::~ClipboardHistoryService() {
  // Normally the exit has ended both threads; a service dropped without one
  // (a failed first use, a test) ends them here.
  if (auto listener = take_listener()) stop_listener_handle(*listener);
  // The listener, which was given its own clone of the sender, is stopped first; then the slot's
  // sender goes, and only then is the worker waited for.
  take_sender().reset();
  if (auto worker = take_worker(); worker && worker->joinable()) {
    // A thread cannot join itself, and destroying a std::thread that is still joinable ends the
    // process, so on the worker's own thread it is detached instead.
    if (worker->get_id() == std::this_thread::get_id()) {
      worker->detach();  // the worker let the last reference go
    } else {
      worker->join();
    }
  }
}

void ClipboardHistoryService::replace_settings(Settings settings) {
  std::lock_guard lock(settings_->mutex);
  settings_->value = std::move(settings);
}

bool ClipboardHistoryService::recording() const {
  std::lock_guard lock(status_mutex_);
  return status_.enabled;
}

void ClipboardHistoryService::set_recording(bool enabled) {
  std::lock_guard lock(status_mutex_);
  status_.enabled = enabled;
}

ClipboardStatus ClipboardHistoryService::status_copy() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void ClipboardHistoryService::set_last_error(std::optional<std::string> error) {
  std::lock_guard lock(status_mutex_);
  status_.last_error = std::move(error);
}

void ClipboardHistoryService::count_capture_result(const std::optional<std::string>& error) {
  bool give_up = false;
  {
    std::lock_guard lock(status_mutex_);
    if (!error) {
      ++status_.captured;
      status_.last_error.reset();
      return;
    }
    ++status_.failed;
    status_.last_error = *error;
    // Only these two errors end the run. Any other error is counted and recording goes on.
    give_up = *error == kStorageFailed || *error == kCapacity;
    if (give_up) status_.enabled = false;
  }
  // The listener stays but ignores every change until the next start or stop.
  if (give_up) advance_generation();
}

void ClipboardHistoryService::count_skipped() {
  std::lock_guard lock(status_mutex_);
  ++status_.skipped;
}

std::uint64_t ClipboardHistoryService::advance_revision() {
  std::lock_guard lock(status_mutex_);
  return ++status_.revision;
}

base::Result<std::int64_t> ClipboardHistoryService::store_capture(const Content& content,
                                                                  const std::optional<std::string>& source,
                                                                  std::int64_t captured_at,
                                                                  std::int32_t offset_minutes,
                                                                  std::uint64_t generation) {
  // Announced before waiting, so that a long scan lets this capture in
  // between its chunks instead of leaving the capture queue to fill.
  capture_waiters_.fetch_add(1);
  // The generation and recording flag are tested only once this lock is held, because the run may
  // end during the wait. stop_clipboard_listener changes both before it takes the same lock, so
  // after it returns no capture of the old run can still be inserted.
  std::unique_lock store_lock(store_mutex_);
  // Counted down only after the lock is held, so a scan in let_captures_in that sees the count
  // fall then queues behind this capture instead of retaking the lock ahead of it.
  capture_waiters_.fetch_sub(1);
  capture_waiters_.notify_all();
  if (generation != this->generation() || !recording()) return fail(kCancelled);
  std::lock_guard settings_lock(settings_->mutex);
  return insert_clipboard_record(store_, content, Provenance{source}, captured_at, offset_minutes, settings_->value);
}

// The caller must own the lock, and owns it again on return. The store may have changed in
// between, so nothing read from it earlier can be assumed current.
void ClipboardHistoryService::let_captures_in(std::unique_lock<std::mutex>& store_lock) {
  if (capture_waiters_.load() == 0) return;
  store_lock.unlock();
  // wait returns once the count differs from the value passed in. With two captures waiting, the
  // first to get the lock lowers 2 to 1, the loop waits again on 1, and the second lowers it to 0
  // and ends the loop. Captures that arrive meanwhile extend the wait.
  for (int waiting = capture_waiters_.load(); waiting > 0; waiting = capture_waiters_.load())
    capture_waiters_.wait(waiting);
  store_lock.lock();
}

std::optional<CaptureSender> ClipboardHistoryService::clone_sender() {
  std::lock_guard lock(sender_mutex_);
  if (!sender_) return std::nullopt;
  return CaptureSender(*sender_);
}

// Once the slot is emptied clone_sender returns nothing, so a later start_clipboard_recording
// fails with kListenerFailed.
std::optional<CaptureSender> ClipboardHistoryService::take_sender() {
  std::lock_guard lock(sender_mutex_);
  std::optional<CaptureSender> out;
  if (sender_) out.emplace(*sender_);
  sender_.reset();
  return out;
}

void ClipboardHistoryService::put_listener(ClipboardListenerHandle handle) {
  std::lock_guard lock(listener_mutex_);
  listener_ = std::move(handle);
}

std::optional<ClipboardListenerHandle> ClipboardHistoryService::take_listener() {
  std::lock_guard lock(listener_mutex_);
  auto out = std::move(listener_);
  // Moving out of an optional leaves it holding a moved-from value, so the reset is what makes a
  // second take return nothing.
  listener_.reset();
  return out;
}

std::optional<std::thread> ClipboardHistoryService::take_worker() {
  std::lock_guard lock(worker_mutex_);
  auto out = std::move(worker_);
  worker_.reset();
  return out;
}

void ClipboardHistoryService::start(CaptureSender sender, std::thread worker) {
  {
    std::lock_guard lock(sender_mutex_);
    sender_.emplace(std::move(sender));
  }
  std::lock_guard lock(worker_mutex_);
  worker_ = std::move(worker);
}

// The revision is left alone, so it keeps rising across runs. The dropped count lives outside the
// status record and has its own reset.
void ClipboardHistoryService::reset_run_counters(std::int64_t started_at) {
  std::lock_guard lock(status_mutex_);
  status_.enabled = true;
  status_.started_at = started_at;
  status_.captured = status_.skipped = status_.failed = 0;
  status_.last_error.reset();
}

// The slot lock is held for the whole opening, so callers arriving together wait and get the same
// service. The slot is filled last: any failure leaves it empty and the next call tries again from
// the start.
base::Result<std::shared_ptr<ClipboardHistoryService>> ensure_clipboard_service(ClipboardHistoryState& state) {
  std::lock_guard lock(state.service_mutex());
  if (state.phase().load() != ClipboardHistoryState::kRunning) return fail(kCancelled);
  if (state.service_slot()) return state.service_slot();
  auto folder = clipboard_history_folder(state.env(), state.host().identifier());
  if (!folder) return std::unexpected(folder.error());
  auto store = open_clipboard_store(state.env(), state.key_protection(), *folder);
  if (!store) return std::unexpected(store.error());
  // Plain copies of pictures left by drags of an earlier run.
  if (auto drags = clipboard_drag_folder(state.env(), state.host().identifier())) purge_drag_folder(state.env(), *drags);
  auto settings = load_clipboard_settings(*store);
  if (!settings) return std::unexpected(settings.error());
  auto service = std::make_shared<ClipboardHistoryService>(state, std::move(*store), std::move(*settings));
  auto [sender, receiver] = base::bounded_channel<ClipboardCaptureMessage>(kCaptureQueueCapacity);
  auto worker = spawn_clipboard_worker(service, std::move(receiver));
  if (!worker) return fail(kListenerFailed);
  // The sender and worker are in place before the slot is filled, so whoever finds the service
  // there can already clone a sender.
  service->start(std::move(sender), std::move(*worker));
  state.service_slot() = service;
  return service;
}

bool is_clipboard_recording(ClipboardHistoryState& state) {
  auto service = state.service();
  return service && service->recording();
}

// Called while already recording, it only saves and publishes again. The steps that can fail
// before the listener runs leave the recording flag off.
base::Status start_clipboard_recording(ClipboardHistoryService& service) {
  std::lock_guard lifecycle(service.lifecycle_mutex());
  if (service.stopping()) return fail(kCancelled);
  if (service.recording()) return persist_clipboard_recording_state(service);
  // A listener left over from a run the storage worker gave up.
  if (auto old = service.take_listener()) stop_listener_handle(*old);
  {
    // Retention runs before the new listener exists, and a history that cannot be trimmed does not
    // start recording. The block frees the store lock, which the save at the end takes again.
    std::lock_guard store_lock(service.store_mutex());
    const Settings settings = service.settings_copy();
    if (auto trimmed = trim_clipboard_history(service.store(), settings); !trimmed) {
      return std::unexpected(trimmed.error());
    }
  }
  // Advanced before the listener is spawned, so captures left in the queue by an earlier run no
  // longer match.
  service.advance_generation();
  auto sender = service.clone_sender();
  if (!sender) return fail(kListenerFailed);
  auto listener = spawn_clipboard_listener(service.env(), std::move(*sender), service.listener_shared());
  if (!listener) return std::unexpected(listener.error());
  service.put_listener(std::move(*listener));
  // This is where recording turns on, after the listener has started, so a failed spawn needs
  // nothing undone here.
  service.reset_run_counters(now_millis(service.env()));
  service.reset_dropped();
  return persist_clipboard_recording_state(service);
}

base::Status stop_clipboard_recording(ClipboardHistoryService& service) {
  std::lock_guard lifecycle(service.lifecycle_mutex());
  stop_clipboard_listener(service);
  return persist_clipboard_recording_state(service);
}

// The caller must not hold the store lock, which is taken at the end and is not recursive.
// Generation and flag change first, so captures waiting in the queue are already refused while the
// listener is being stopped.
void stop_clipboard_listener(ClipboardHistoryService& service) {
  service.advance_generation();
  service.set_recording(false);
  if (auto listener = service.take_listener()) stop_listener_handle(*listener);
  // A capture being written right now is finished before the caller goes on.
  std::lock_guard store_lock(service.store_mutex());
}

// If the flag cannot be saved, recording is stopped, the error is kept as the last error and
// returned, and the change is still published. A start can therefore end with recording off again.
base::Status persist_clipboard_recording_state(ClipboardHistoryService& service) {
  const Settings settings = service.settings_copy();
  const bool enabled = service.recording();
  // The lambda limits the store lock to the save; both stop_clipboard_listener and the publishing
  // below may take it again.
  base::Result<Settings> saved = [&] {
    std::lock_guard store_lock(service.store_mutex());
    return save_recording_state(service.store(), settings, enabled);
  }();
  base::Status result = base::ok();
  if (saved) {
    service.replace_settings(std::move(*saved));
  } else {
    stop_clipboard_listener(service);
    service.set_last_error(saved.error());
    result = std::unexpected(saved.error());
  }
  publish_clipboard_history_change(service, std::nullopt, false);
  return result;
}

std::int64_t local_day_start(std::int64_t now, std::int32_t offset_minutes) {
  const std::int64_t m = static_cast<std::int64_t>(offset_minutes) * 60'000;
  std::int64_t day = (now + m) / kMillisPerDay;
  // Division in C++ rounds toward zero, so a negative remainder needs one day less. For now 0 and
  // offset -60, m is -3,600,000 and the quotient 0 becomes -1, giving -82,800,000, the local
  // midnight before. For now 100,000,000 and offset 60 the quotient is 1 and the result
  // 82,800,000.
  if ((now + m) % kMillisPerDay < 0) --day;
  return day * kMillisPerDay - m;
}

base::Result<ClipboardStatus> clipboard_status_snapshot(ClipboardHistoryService& service) {
  const std::int64_t now = now_millis(service.env());
  // The last pass starts at 0, so the first call normally trims. A clock set back gives a
  // difference of 0, and no pass runs until it has caught up.
  if (std::max<std::int64_t>(0, now - service.last_maintenance().load()) >= kMaintenanceIntervalMillis) {
    // Needed because a failed pass calls stop_clipboard_listener, which expects this lock.
    std::lock_guard lifecycle(service.lifecycle_mutex());
    const Settings settings = service.settings_copy();
    base::Status trimmed = [&] {
      std::lock_guard store_lock(service.store_mutex());
      return trim_clipboard_history(service.store(), settings);
    }();
    // Stamped even when the pass failed, so a failing store is tried again after the interval and
    // not on every status request. The failure stops recording, but the snapshot is still
    // attempted.
    service.last_maintenance().store(now);
    if (!trimmed) {
      stop_clipboard_listener(service);
      service.set_last_error(trimmed.error());
      publish_clipboard_history_change(service, std::nullopt, false);
    }
  }
  const std::int64_t today = local_day_start(now, local_offset_minutes(now));
  base::Result<HistoryCounts> counts = [&] {
    std::lock_guard store_lock(service.store_mutex());
    return count_history_events(service.store(), today);
  }();
  if (!counts) return std::unexpected(counts.error());
  base::Result<std::int64_t> latest = [&] {
    std::lock_guard store_lock(service.store_mutex());
    return latest_event_id(service.store());
  }();
  if (!latest) return std::unexpected(latest.error());
  ClipboardStatus status = service.status_copy();
  status.total = counts->total;
  status.today = counts->since;
  status.bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, counts->bytes));
  status.latest_id = *latest;
  status.settings = service.settings_copy();
  // Captures dropped before reaching the worker are added to this copy only, so repeated calls do
  // not add them twice: 2 failed and 3 dropped read as 5.
  status.failed += service.dropped();
  return status;
}

// Must be called without the store lock, which is taken below while not recording. Each
// announcement gets its own revision, and both windows receive the same payload.
void publish_clipboard_history_change(ClipboardHistoryService& service, std::optional<std::int64_t> record_id,
                                      bool library) {
  if (service.stopping()) return;
  const std::uint64_t revision = service.advance_revision();
  const std::string payload = change_payload(revision, record_id, library);
  auto& host = service.state().host();
  host.emit_to(kMainWindowLabel, kHistoryChangedEvent, payload);
  host.emit_to(kScreenshotHistoryWindowLabel, kHistoryChangedEvent, payload);
  // Read once, so the tray item and the tooltip show the same state.
  const bool recording = service.recording();
  refresh_clipboard_tray_item(service.state(), recording);
  if (!recording) {
    const bool resume = service.settings_copy().resume_on_launch && service.recording();
    std::filesystem::path folder;
    {
      // Only the path is copied under the lock; the file is written after it is released, so
      // captures do not wait for the disk.
      std::lock_guard store_lock(service.store_mutex());
      folder = service.store().folder();
    }
    // Nobody waits on this change; a flag that did not save goes to the log.
    if (auto saved = write_resume_file(service.env(), folder, resume); !saved)
      base::log::warn("clipboard_history", "saving the resume flag failed: " + saved.error());
  }
  host.set_tray_tooltip(clipboard_tray_tooltip(recording));
}

std::string_view clipboard_tray_item_text(std::string_view language, bool recording) {
  if (language == "zh") return recording ? "剪贴板历史：正在记录" : "剪贴板历史：未开启记录";
  return recording ? "Clipboard history: recording" : "Clipboard history: not recording";
}

std::string_view clipboard_tray_tooltip(bool recording) {
  return recording ? "PlovArix · Clipboard ON" : "PlovArix · Clipboard OFF";
}

// The item is copied out under the lock and updated outside it. The copy keeps it alive if another
// item is attached meanwhile.
void refresh_clipboard_tray_item(ClipboardHistoryState& state, bool recording) {
  std::shared_ptr<ClipboardTrayItem> item;
  std::string language;
  {
    std::lock_guard lock(state.tray()->mutex);
    item = state.tray()->item;
    language = state.tray()->language;
  }
  if (!item) return;
  item->set_checked(recording);
  item->set_text(std::string(clipboard_tray_item_text(language, recording)));
}

// Both are replaced under one lock, so a refresh cannot pair the new item with the old language.
void clipboard_tray_status_text(ClipboardHistoryState& state, std::shared_ptr<ClipboardTrayItem> item,
                                std::string language) {
  std::lock_guard lock(state.tray()->mutex);
  state.tray()->item = std::move(item);
  state.tray()->language = std::move(language);
}

}  // namespace clipboard_history
