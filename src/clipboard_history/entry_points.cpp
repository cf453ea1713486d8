/*
 * Connects the rest of the program to the clipboard history service: restarting it, storing a
 * screenshot, toggling and resuming recording, and shutting down. Most paths obtain the service
 * through ensure_clipboard_service, whereas shutdown takes only one that already exists. The
 * state's phase moves from running through stopping to stopped and decides how an exit request is
 * answered. Shutdown also writes the resume flag that resume_clipboard_recording reads at a later
 * launch.
 */
#include "clipboard_history/entry_points.h"

#include "clipboard_history/capture_storage.h"
#include "clipboard_history/clipboard_targets.h"
#include "clipboard_history/clock.h"
#include "clipboard_history/errors.h"
#include "clipboard_history/settings_storage.h"
#include "base/log.h"
#include "os/env.h"

namespace clipboard_history {
namespace {

constexpr std::string_view kLogTarget = "clipboard_history";

// The tray toggle and the resume job report to nobody; their failures go to
// the log only.
void log_dropped(std::string_view what, const base::Status& status) {
  if (!status) base::log::warn(kLogTarget, std::string(what) + " failed: " + status.error());
}

// The result is both the source stored with a screenshot and the name compared with the excluded
// apps, so it falls back to a fixed name rather than being empty.
std::string own_executable_name(const os::Env& env) {
  auto path = env.executable_path();
  if (path && !path->filename().empty()) return path->filename().string();
  return std::string(kOwnExecutableFallback);
}

}  // namespace

base::Result<ClipboardStatus> restart_clipboard_service(ClipboardHistoryState& state) {
  {
    // The check of the slot and the preserving of unreadable history share one hold of the mutex,
    // which is released before ensure_clipboard_service runs.
    std::lock_guard lock(state.service_mutex());
    if (state.service_slot()) return fail(kRestartUnavailable);
    auto folder = clipboard_history_folder(state.env(), state.host().identifier());
    if (!folder) return std::unexpected(folder.error());
    if (auto preserved = preserve_unreadable_history(state.env(), state.key_protection(), *folder); !preserved) {
      return std::unexpected(preserved.error());
    }
  }
  auto service = ensure_clipboard_service(state);
  if (!service) return std::unexpected(service.error());
  publish_clipboard_history_change(**service, std::nullopt, false);
  return clipboard_status_snapshot(**service);
}

// Success does not mean that a record was stored: running recording, images switched off or this
// program being among the excluded apps each end in ok without an insert or a change notice.
base::Status record_screenshot_in_history(ClipboardHistoryState& state, std::vector<std::uint8_t> png,
                                          std::uint32_t width, std::uint32_t height) {
  auto ensured = ensure_clipboard_service(state);
  if (!ensured) return std::unexpected(ensured.error());
  ClipboardHistoryService& service = **ensured;
  {
    // Held from the recording check to the insert. The store lock is taken inside it, the same
    // order as in shutdown_clipboard_service; reversing it in one place could deadlock.
    std::lock_guard lifecycle(service.lifecycle_mutex());
    if (service.recording()) return base::ok();
    const Settings settings = service.settings_copy();
    if (!settings.images) return base::ok();
    const std::string source = own_executable_name(state.env());
    for (const auto& app : settings.excluded_apps) {
      if (ascii_case_equal(app, source)) return base::ok();
    }
    // A clock set before 1970 is stored as 0, and the offset is computed from that same value so
    // that the two agree.
    const std::int64_t now = std::max<std::int64_t>(0, unix_time_millis(state.env()));
    std::lock_guard store_lock(service.store_mutex());
    auto stored = insert_clipboard_record(service.store(), Image{std::move(png), width, height}, Provenance{source},
                                          now, local_offset_minutes(now), settings);
    if (!stored) return std::unexpected(stored.error());
  }
  // Published after both locks have been released.
  publish_clipboard_history_change(service, std::nullopt, false);
  return base::ok();
}

void toggle_clipboard_recording(ClipboardHistoryState& state) {
  if (auto service = ensure_clipboard_service(state)) {
    if ((*service)->recording()) {
      log_dropped("stopping clipboard recording", stop_clipboard_recording(**service));
    } else {
      log_dropped("starting clipboard recording", start_clipboard_recording(**service));
    }
  } else {
    log_dropped("opening clipboard history", std::unexpected(service.error()));
  }
  // Runs after failures as well and asks for the state afresh, so a start that failed does not
  // leave the tray item showing recording.
  refresh_clipboard_tray_item(state, is_clipboard_recording(state));
}

void spawn_clipboard_toggle(ClipboardHistoryState& state) {
  // The job keeps only a reference, so the state must outlive it.
  state.host().spawn_blocking([&state] { toggle_clipboard_recording(state); });
}

void resume_clipboard_service(ClipboardHistoryState& state) {
  auto service = ensure_clipboard_service(state);
  if (!service) return log_dropped("opening clipboard history", std::unexpected(service.error()));
  // The file only says that opening the service is worthwhile; the stored setting has the last
  // word.
  if ((*service)->settings_copy().resume_on_launch) {
    log_dropped("resuming clipboard recording", start_clipboard_recording(**service));
  }
}

void resume_clipboard_recording(ClipboardHistoryState& state) {
  auto folder = clipboard_history_folder(state.env(), state.host().identifier());
  if (!folder) return;
  auto content = state.env().read_file(*folder / kResumeFileName, 16, os::Follow::No);
  // Only the exact four characters count, so "true" followed by a newline does not resume.
  // Checking here avoids opening the service at launch for nothing.
  if (!content || *content != "true") return;
  state.host().spawn_blocking([&state] { resume_clipboard_service(state); });
}

ExitStep begin_clipboard_history_shutdown(ClipboardHistoryState& state) {
  std::uint8_t phase = state.phase().load();
  if (phase == ClipboardHistoryState::kStopped) return ExitStep::Proceed;
  phase = ClipboardHistoryState::kRunning;
  // The exchange lets a single caller move running to stopping and be told to do the stopping; a
  // request that comes while this is under way is told to hold. The expected value is set just
  // before because a failed exchange overwrites it.
  if (!state.phase().compare_exchange_strong(phase, ClipboardHistoryState::kStopping)) return ExitStep::Hold;
  return ExitStep::HoldAndStop;
}

void shutdown_clipboard_service(ClipboardHistoryState& state) {
  auto service = state.service();
  if (!service) return;
  // This and the ticket change come before the wait for the lifecycle mutex, so they take effect
  // even while another thread holds it.
  service->set_stopping();
  service->main_ticket().fetch_add(1);
  std::lock_guard lifecycle(service->lifecycle_mutex());
  // Read before the listener is stopped, because it must tell whether recording was on when the
  // exit began.
  const bool value = service->settings_copy().resume_on_launch && service->recording();
  std::filesystem::path folder;
  {
    // Held only to copy the folder. Keeping it over the join below would block a storage thread
    // that needs the store to finish its queue.
    std::lock_guard store_lock(service->store_mutex());
    folder = service->store().folder();
  }
  stop_clipboard_listener(*service);
  // The storage thread drains the queue, then sees it closed.
  service->take_sender().reset();
  // The sender must be gone by now, or the thread would not see the queue closed and the join
  // would not return.
  if (auto worker = service->take_worker(); worker && worker->joinable()) worker->join();
  log_dropped("saving the resume flag", write_resume_file(state.env(), folder, value));
}

void finish_clipboard_history_shutdown(ClipboardHistoryState& state) {
  std::uint8_t running = ClipboardHistoryState::kRunning;
  // Covers an exit that did not pass through begin_clipboard_history_shutdown; if the phase is
  // already stopping, the exchange changes nothing.
  state.phase().compare_exchange_strong(running, ClipboardHistoryState::kStopping);
  shutdown_clipboard_service(state);
  // What this program still serves on the clipboard outlives it in a
  // clipboard manager, unless it was written to stay out of histories.
  state.writer().owner().hand_over(state.config().hand_over_timeout);
  // Set last, so that an exit request is allowed to proceed only once the service is down and the
  // hand-over call has returned.
  state.phase().store(ClipboardHistoryState::kStopped);
}

}  // namespace clipboard_history
