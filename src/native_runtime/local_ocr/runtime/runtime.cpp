/*
 * Carries out the text-recognition requests of the windows: a gate names the caller and the
 * action, and the action then works on one shared state. Two atomic flags keep the work apart: a
 * recognition sets busy and then reads installing, while an install or a removal sets installing
 * and then reads busy. A recognition runs on the blocking pool under a cancel flag registered for
 * its window and request, and afterwards schedules a delayed unload of the engine. Failures come
 * back as code strings.
 */
#include "native_runtime/local_ocr/runtime/runtime.h"

#include <cerrno>
#include <vector>

#include "base/log.h"
#include "base/runtime.h"
#include "native_runtime/local_ocr/engine/errors.h"
#include "native_runtime/local_ocr/package/manifest.h"
#include "native_runtime/local_ocr/package/model_files.h"
#include "os/outputs.h"

namespace native_runtime::local_ocr::runtime {

namespace {

namespace fs = std::filesystem;
namespace pkg = package;

constexpr std::string_view kLogTarget = "native_runtime::local_ocr::runtime";

std::unexpected<std::string> fail_with(std::string_view code) { return base::fail(std::string(code)); }

// Clears the flag when the scope ends, whatever the path.
class FlagRelease {
 public:
  explicit FlagRelease(std::atomic<bool>& flag) : flag_(flag) {}
  ~FlagRelease() { flag_.store(false); }
  FlagRelease(const FlagRelease&) = delete;
  FlagRelease& operator=(const FlagRelease&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// Taken by compare-and-swap; false when it was set already.
bool take(std::atomic<bool>& flag) {
  bool expected = false;
  return flag.compare_exchange_strong(expected, true);
}

// Empties the slot unless a recognition holds it.
void release_engine_if_free(engine::OcrEngineSlot& slot) {
  std::unique_lock lock(slot.mutex, std::try_to_lock);
  if (lock.owns_lock()) slot.engine.reset();
}

// Drops the engine after a quiet period. The timer holds a weak pointer, so a pending unload does
// not keep the state alive, and it carries the count of finished recognitions at the time it was
// set.
void schedule_idle_unload(OcrState& state, OcrHost& host, std::uint64_t finished) {
  std::weak_ptr<OcrState> weak = state.weak_from_this();
  if (weak.expired()) return;  // not a shared state: nothing can outlive it safely
  host.env().schedule_after(kIdleUnloadDelay, [weak, finished] {
    auto held = weak.lock();
    if (!held) return;
    // Only the timer of the latest recognition may unload: if the fifth set a timer with 5 and a
    // sixth has finished since, the count is 6 and the older timer does nothing. A recognition
    // under way also stops it, and its own timer takes over.
    if (held->finished_recognitions.load() != finished || held->busy.load()) return;
    // A recognition can still start after the test above; the try-lock then leaves its engine in
    // place.
    release_engine_if_free(*held->engine_slot);
  });
}

install::OcrInstallTools install_tools(OcrHost& host) {
  const auto& downloads = host.downloads();
  install::OcrInstallTools tools{host.env(), host.runtime(), host.loader(), downloads.wait_timeout, downloads.proxy,
                                 [&host](std::string_view label, std::string_view event, const std::string& payload) {
                                   // The host is captured by reference, so the tools must not
                                   // outlive it; the install uses them within its own call.
                                   host.emit_to(label, event, payload);
                                 }};
  return tools;
}

// The status broadcast after an install or a removal; its error (no product
// data folder) is the action's result.
base::Result<OcrStatus> broadcast_status(OcrState& state, OcrHost& host) {
  auto status = ocr_status(state, host.env(), host.downloads());
  if (!status) return status;
  host.emit_all(kChangedEvent, payload::to_json(*status));
  return status;
}

base::Result<OcrAnswer> status_answer(base::Result<OcrStatus> status) {
  if (!status) return base::fail(status.error());
  return OcrAnswer{payload::to_json(*status)};
}

base::Result<OcrAnswer> install(OcrState& state, OcrHost& host) {
  if (!take(state.installing)) return fail_with(kBusy);
  base::Status installed = base::ok();
  {
    // Released before the status goes out, which must not say "installing".
    FlagRelease release(state.installing);
    // Read after installing was set, the mirror of the order in run_ocr_with_state. When both
    // start at once, at least one sees the other's flag and gives up, so an install cannot swap
    // the folder under a recognition; both may answer busy.
    if (state.busy.load()) return fail_with(kBusy);
    // Clears a cancel left from before, which would otherwise end this install at once. It happens
    // after the flag was taken, so a refused second install cannot wipe out a cancel meant for the
    // running one.
    state.install_cancel.store(false);
    auto root = pkg::ocr_root(host.env());
    if (!root) return base::fail(root.error());
    auto tools = install_tools(host);
    const std::vector<std::string> sources{host.downloads().server.base_url};
    installed =
        install::install_ocr_models(tools, *root, sources, state.install_cancel, state.last_progress, *state.engine_slot);
    if (!installed) base::log::info(kLogTarget, "the model install ended with " + installed.error());
  }
  // Sent after a failed install too, so the windows see installing go back to false. The early
  // returns above send nothing.
  auto status = broadcast_status(state, host);
  if (!status) return base::fail(status.error());
  // The broadcast's own error comes first, then the install's; the status is an answer only when
  // both succeeded.
  if (!installed) return base::fail(installed.error());
  return status_answer(ocr_status(state, host.env(), host.downloads()));
}

base::Result<OcrAnswer> remove(OcrState& state, OcrHost& host) {
  // A removal takes the same flag as an install, so the two exclude each other, and a status read
  // meanwhile says installing.
  if (!take(state.installing)) return fail_with(kBusy);
  {
    FlagRelease release(state.installing);
    if (state.busy.load()) return fail_with(kBusy);
    {
      // Waits for the slot, unlike the idle unload, so the engine is certainly dropped before its
      // files are deleted.
      std::lock_guard lock(state.engine_slot->mutex);
      state.engine_slot->engine.reset();
    }
    auto root = pkg::ocr_root(host.env());
    if (!root) return base::fail(root.error());
    const fs::path model_folder = *root / pkg::kOcrPackageVersion;
    os::Env& env = host.env();
    auto there = env.file_info(model_folder, os::Follow::No);
    // A missing folder counts as already removed, and the status still goes out. Any other lookup
    // error goes on into the block, where the folder check decides.
    if (there || there.error().code != ENOENT) {
      if (auto real = pkg::ensure_ocr_directory(env, model_folder); !real) return base::fail(real.error());
      // The tree is removed by its name inside the opened root, which is itself opened without
      // following a link.
      auto parent = env.open_folder(*root, {.follow = os::Follow::No});
      if (!parent || !os::remove_tree_reporting(**parent, pkg::kOcrPackageVersion)) {
        return fail_with(pkg::kStorageError);
      }
    }
  }
  return status_answer(broadcast_status(state, host));
}

base::Result<OcrAnswer> recognize(OcrState& state, OcrHost& host, std::string_view label,
                                  const payload::OcrRequest& request, bool from_capture) {
  auto image = payload::decode_ocr_image(request.image);
  if (!image) return base::fail(image.error());
  auto result = run_ocr_with_state(state, host, label, request.request_id, *image);
  if (!result) return base::fail(result.error());
  if (from_capture) {
    // The capture may have ended while the picture was read.
    if (auto current = host.verify_capture_session(payload::ocr_session_probe(request)); !current) {
      return base::fail(current.error());
    }
  }
  return OcrAnswer{std::move(result->text)};
}

}  // namespace

base::Result<OcrStatus> ocr_status(OcrState& state, os::Env& env,
                                   const platform::dependency_download::DownloadSettings& downloads) {
  auto folder = pkg::ocr_model_folder(env);
  if (!folder) return base::fail(folder.error());
  OcrStatus status;
  status.ready = pkg::is_ocr_install_complete(env, *folder);
  status.installing = state.installing.load();
  status.busy = state.busy.load();
  status.progress = state.last_progress.get();
  status.version = std::string(pkg::kOcrPackageVersion);
  status.download_bytes = pkg::ocr_download_total_bytes();
  status.engine = std::string(pkg::kOcrEngineId);
  status.downloadable = install::ocr_package_downloadable(downloads);
  return status;
}

base::Result<OcrAnswer> local_ocr(OcrState& state, OcrHost& host, std::string_view label,
                                  const payload::OcrRequest& request) {
  // The gate gets the session check as a callback and runs before any action, so a refused request
  // touches neither flags nor files.
  auto gate = payload::gate_ocr_request(label, request,
                                        [&host](const payload::Json& probe) { return host.verify_capture_session(probe); });
  if (!gate) return base::fail(gate.error());
  const bool from_capture = gate->caller == payload::OcrCaller::Capture;
  switch (gate->action) {
    case payload::OcrAction::Status:
      return status_answer(ocr_status(state, host.env(), host.downloads()));
    case payload::OcrAction::Install:
      return install(state, host);
    case payload::OcrAction::CancelInstall:
      // Only raises the flag and answers at once; the running install ends by itself and reports
      // the result to its own caller. With no install running, the next one clears the flag.
      state.install_cancel.store(true);
      return OcrAnswer{"null"};
    case payload::OcrAction::Remove:
      return remove(state, host);
    case payload::OcrAction::Recognize:
      return recognize(state, host, label, request, from_capture);
    case payload::OcrAction::Cancel:
      if (auto cancelled = payload::cancel_ocr_request(label, request, state.requests); !cancelled) {
        return base::fail(cancelled.error());
      }
      return OcrAnswer{"null"};
    case payload::OcrAction::OpenManager:
      // The capture is ended before the main window is shown, and the open event goes out only if
      // showing it succeeded.
      if (from_capture) host.finish_capture();
      if (host.show_main_window()) host.emit_all(kOpenEvent, "null");
      return OcrAnswer{"null"};
  }
  return fail_with(kForbidden);
}

// Checks the input before taking busy, so a malformed request is told so even during another
// recognition. One recognition runs at a time; a second gets the busy code instead of waiting.
base::Result<engine::OcrResultJson> run_ocr_with_state(OcrState& state, OcrHost& host, std::string_view label,
                                                       std::string_view request_id,
                                                       std::span<const std::uint8_t> image) {
  if (!payload::is_valid_ocr_request_id(request_id)) return fail_with(kInvalidInput);
  if (image.empty() || image.size() > kMaxImageBytes) return fail_with(kInvalidInput);
  if (!take(state.busy)) return fail_with(kBusy);
  FlagRelease release(state.busy);
  if (state.installing.load()) return fail_with(kBusy);
  os::Env& env = host.env();
  auto folder = pkg::ocr_model_folder(env);
  if (!folder) return base::fail(folder.error());
  if (!pkg::is_ocr_install_complete(env, *folder)) return fail_with(engine::kNotInstalled);

  const std::string key = payload::ocr_cancel_key(label, request_id);
  // From here the request can be cancelled through its key. No return stands between this and the
  // matching end, which would otherwise leave the key registered.
  auto token = state.requests.begin(key);
  if (!token) return base::fail(token.error());

  auto slot = state.engine_slot;
  auto& loader = host.loader();
  const auto& hooks = state.recognition_hooks;
  // The job borrows the image, folder, loader and hooks by reference, which is sound because join
  // waits for it here. The slot pointer and the cancel flag are copied into it.
  auto job = host.runtime()
                 .spawn_blocking([&, slot, flag = *token] {
                   return engine::run_recognition_job(*slot, loader, env, *folder, image, *flag, hooks);
                 })
                 .join();
  state.requests.end(key);
  // fetch_add gives the count before the addition, so the one added makes it this recognition's
  // own number: 4 before, 5 here. Failed and cancelled jobs count too.
  const std::uint64_t finished = state.finished_recognitions.fetch_add(1) + 1;
  schedule_idle_unload(state, host, finished);
  // This is the failure of the pool job itself; an error of the recognition lies inside the job's
  // value and is returned unchanged below.
  if (!job) {
    base::log::warn(kLogTarget, "a recognition job did not finish: " + job.error().text());
    return fail_with(kWorker);
  }
  return std::move(*job);
}

void cancel_ocr_requests_for_window(OcrState& state, std::string_view label) { state.requests.cancel_window(label); }

void stop_local_ocr(OcrState& state) {
  // Both kinds of work are told to stop before the engine is dropped. Nothing waits here: a
  // recognition that still holds the slot keeps its engine.
  state.install_cancel.store(true);
  state.requests.cancel_all();
  release_engine_if_free(*state.engine_slot);
}

}  // namespace native_runtime::local_ocr::runtime
