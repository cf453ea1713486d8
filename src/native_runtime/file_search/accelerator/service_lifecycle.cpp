/*
 * Runs one service process from the SID check to the final stopped report. run_accelerator_service
 * stores the SID and a stop flag, then hands accelerator_service_main to the dispatcher, which
 * registers the control handler, reports running and serves one connection. The control handler
 * and the service body share their state through process(): the handler sets the stop flag that
 * the server was given, and reports from both go through one lock. The SID and the flag must be in
 * place before the dispatcher starts, since they are read without that lock.
 */
#include "native_runtime/file_search/accelerator/service_lifecycle.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "native_runtime/file_search/accelerator/install.h"
#include "native_runtime/file_search/accelerator/server.h"
#include "native_runtime/file_search/accelerator/volume_handlers.h"
#include "os/services/service_dispatcher.h"

namespace native_runtime::file_search::accelerator {
namespace {

namespace services = os::services;

// Process-wide, each set once before the dispatcher starts.
struct ServiceProcess {
  std::string sid;
  std::shared_ptr<std::atomic<bool>> stop;
  // Guards status_handle and is held across the status call, so two reports cannot overlap.
  std::mutex status_lock;
  std::optional<services::StatusHandle> status_handle;
};

ServiceProcess& process() {
  static ServiceProcess instance;
  return instance;
}

// Never reset, even after a failed start, so a later call with a valid SID ends in the
// service-start error.
std::atomic<bool> sid_stored{false};
std::atomic<bool> stop_stored{false};

void accelerator_service_main(os::Env& env, const ServiceProcessOptions& options) {
  base::Status ended = base::fail(std::string(kIdentityError));
  auto& state = process();
  auto identity = sid_stored.load() ? accelerator_identity(state.sid) : base::Result<std::string>(base::fail(""));
  if (identity) {
    auto handle = services::register_service_control_handler(
        *identity, [](std::uint32_t control) { service_control_handler(control); });
    if (!handle) {
      ended = base::fail(std::string(kServiceStartError));
    } else {
      {
        // The block releases the lock before the report below, which takes the same non-recursive
        // mutex and would otherwise deadlock.
        std::lock_guard guard(state.status_lock);
        state.status_handle = *handle;
      }
      report_service_status(services::kRunning, 0);
      if (!state.stop) {
        ended = base::fail(std::string(kServiceStartError));
      } else {
        ServerOptions server;
        server.run_folder = options.run_folder;
        server.report_stopped = [] { report_service_status(services::kStopped, 0); };
        ended = run_accelerator_server(env, state.sid, state.stop, volume_handlers(), server);
      }
    }
  }
  if (state.stop) state.stop->store(true);
  report_service_status(services::kStopped, ended ? 0u : std::uint32_t{services::kExceptionInService});
}

}  // namespace

std::uint32_t service_control_handler(std::uint32_t control) {
  if (control != services::kControlStop && control != services::kControlShutdown) return 0;
  if (process().stop) process().stop->store(true);
  report_service_status(services::kStopPending, 0);
  return 0;
}

void report_service_status(std::uint32_t state, std::uint32_t win32_exit_code) {
  std::lock_guard guard(process().status_lock);
  if (!process().status_handle) return;
  services::ServiceStatus status;
  status.current_state = state;
  // Stop and shutdown are offered only while running; the stop-pending and stopped reports offer
  // no controls.
  status.controls_accepted = state == services::kRunning ? (services::kAcceptStop | services::kAcceptShutdown) : 0;
  status.win32_exit_code = win32_exit_code;
  (void)services::set_service_status(*process().status_handle, status);
}

base::Status run_accelerator_service(os::Env& env, std::string_view sid, const ServiceProcessOptions& options) {
  // Comes before the exchange, so an invalid SID does not use up the process's single run.
  if (!is_valid_sid(sid)) return base::fail(std::string(kIdentityError));
  if (sid_stored.exchange(true)) return base::fail(std::string(kServiceStartError));
  process().sid = std::string(sid);
  if (stop_stored.exchange(true)) return base::fail(std::string(kServiceStartError));
  process().stop = std::make_shared<std::atomic<bool>>(false);
  auto identity = accelerator_identity(sid);
  if (!identity) return base::fail(identity.error());
  // The lambda borrows env and options, so both must stay alive until the dispatcher returns.
  const auto dispatched =
      services::run_service_dispatcher(*identity, [&env, &options] { accelerator_service_main(env, options); });
  if (!dispatched) return base::fail(std::string(kServiceStartError));
  return {};
}

}  // namespace native_runtime::file_search::accelerator
