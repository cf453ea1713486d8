// Both sides of the service layer as a separate process: a service the host
// starts ("service MODE NAME"), and a caller that runs one request and prints
// its answer code ("call SOCKET NAME OP"), run under other uids by setpriv.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os/services/service_dispatcher.h"
#include "os/services/service_host.h"
#include "os/services/service_manager.h"

using namespace os::services;

namespace {

int run_service(std::string_view mode, std::string name) {
  std::atomic<bool> stop{false};
  std::optional<StatusHandle> handle;
  auto report = [&](std::uint32_t state, std::uint32_t exit_code) {
    ServiceStatus status;
    status.current_state = state;
    status.controls_accepted = state == kRunning ? (kAcceptStop | kAcceptShutdown) : 0;
    status.win32_exit_code = exit_code;
    if (handle) set_service_status(*handle, status);
  };
  const auto ran = run_service_dispatcher(name, [&] {
    if (mode == "exit-now") return;
    handle = register_service_control_handler(name, [&](std::uint32_t control) {
      if (control != kControlStop && control != kControlShutdown) return;
      stop = true;
      if (mode != "ignore-stop") report(kStopPending, 0);
    });
    report(kRunning, 0);
    if (mode == "fail-after-start") {
      report(kStopped, kExceptionInService);
      return;
    }
    while (!stop.load() || mode == "ignore-stop") std::this_thread::sleep_for(std::chrono::milliseconds(20));
    report(kStopped, 0);
  });
  return ran ? 0 : 1;
}

int run_call(const std::string& socket, const std::string& name, std::string_view op) {
  const auto manager = open_service_manager(socket, kManagerConnect);
  if (!manager) return std::printf("%u\n", manager.error().code), 0;
  std::uint32_t access = kServiceQueryStatus;
  if (op == "query_config") access = kServiceQueryConfig;
  if (op == "start") access = kServiceStart | kServiceQueryStatus;
  if (op == "stop") access = kServiceStop;
  if (op == "change_config") access = kServiceChangeConfig;
  if (op == "delete") access = kDelete;
  if (op == "open_all") access = kServiceAllAccess;
  const auto service = open_service(*manager, name, access);
  if (!service) return std::printf("%u\n", service.error().code), 0;
  ServiceStatusResult result;
  if (op == "query_status") {
    const auto status = query_service_status(*service);
    result = status ? ServiceStatusResult{} : std::unexpected(status.error());
  } else if (op == "query_config") {
    const auto config = query_service_config(*service);
    result = config ? ServiceStatusResult{} : std::unexpected(config.error());
  } else if (op == "start") {
    result = start_service(*service);
  } else if (op == "stop") {
    const auto status = control_service(*service, kControlStop);
    result = status ? ServiceStatusResult{} : std::unexpected(status.error());
  } else if (op == "change_config") {
    result = change_service_config(*service, ServiceConfig{.command_line = "\"/bin/true\""});
  } else if (op == "delete") {
    result = delete_service(*service);
  }
  std::printf("%u\n", result ? 0u : result.error().code);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The host role, as the program has it, for the tests that start a host.
  const std::vector<std::string> arguments(argv, argv + argc);
  if (const auto code = os::services::service_host_main(arguments)) return *code;
  if (argc == 4 && std::strcmp(argv[1], "service") == 0) return run_service(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "call") == 0) return run_call(argv[2], argv[3], argv[4]);
  return 2;
}
