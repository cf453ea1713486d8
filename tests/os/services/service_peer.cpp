// Both sides of the service layer as a separate process: a service the host
// starts ("service MODE NAME"), a caller that runs one request and prints its
// answer code ("call SOCKET NAME OP"), a hostile caller that sends requests
// with members of every wrong type ("sweep SOCKET NAME COUNT") and one that
// holds many idle connections ("hold SOCKET COUNT", or "flood SOCKET COUNT",
// which opens a new one for each the host closes), run under other uids by
// setpriv; and the host itself.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os/services/service_dispatcher.h"
#include "os/services/service_host.h"
#include "os/services/service_manager.h"
#include "os/services/service_wire.h"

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
    // A service at work until told to stop (or one that never listens).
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


// Packets with one member (or one member of the configuration) of a wrong
// type, for every request the host knows, then whole packets that are no
// request at all; each on a connection of its own. Prints how many were
// sent and how many were answered.
int run_sweep(const std::string& socket, const std::string& name, int count) {
  using Json = nlohmann::json;
  const std::vector<std::string> ops = {"open_manager", "open",   "create", "query_status", "query_config", "change_config",
                                        "set_dacl",     "delete", "start",  "control",      "bogus"};
  const std::vector<std::string> fields = {"op",     "access", "name",          "config",       "dacl",
                                           "control", "config.service_type", "config.start_type",
                                           "config.error_control", "config.command_line", "config.display_name"};
  const std::vector<Json> wrong = {1,    -1,   1.5,  "x", true,          nullptr, Json::array(), Json::object(),
                                   18446744073709551615ull, Json::array({1, "a"}), Json{{"a", 1}}, std::string(1, '\0')};
  const std::vector<std::string> not_requests = {"[]", "\"text\"", "7", "null", "{\"op\":", "{}", "\xff\xfe",
                                                 "[{\"op\":\"open\",\"access\":1}]"};
  int sent = 0;
  int answered = 0;
  for (int i = 0; i < count; ++i) {
    std::string packet;
    const std::size_t per_op = fields.size() * wrong.size();
    const std::size_t round = static_cast<std::size_t>(i) % (ops.size() * per_op + not_requests.size());
    if (round >= ops.size() * per_op) {
      packet = not_requests[round - ops.size() * per_op];
    } else {
      const auto& op = ops[round / per_op];
      const auto& field = fields[round % per_op / wrong.size()];
      const auto& value = wrong[round % wrong.size()];
      Json request{{"op", op},
                   {"access", kServiceAllAccess},
                   {"name", name},
                   {"dacl", "D:P(A;;GA;;;SY)"},
                   {"control", kControlStop},
                   {"config", config_to_json(ServiceConfig{.command_line = "\"/bin/true\""})}};
      if (field.starts_with("config.")) {
        request["config"][field.substr(7)] = value;
      } else {
        request[field] = value;
      }
      packet = request.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    auto fd = connect_packet_socket(socket);
    if (!fd) break;
    ++sent;
    if (::send(fd->get(), packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) continue;
    if (receive_packet(fd->get(), std::chrono::milliseconds(10000))) ++answered;
  }
  std::printf("sent %d answered %d\n", sent, answered);
  return 0;
}

// Opens `count` connections and sends nothing. Prints how many the host
// closed at once and how many it kept, then (once stdin ends) how many it
// has closed by then.
int run_hold(const std::string& socket, int count) {
  std::vector<os::UniqueFd> held;
  for (int i = 0; i < count; ++i) {
    auto fd = connect_packet_socket(socket);
    if (!fd) break;
    held.push_back(std::move(*fd));
  }
  const auto closed = [](const os::UniqueFd& fd) {
    pollfd watch{fd.get(), POLLIN, 0};
    if (::poll(&watch, 1, 0) <= 0) return false;
    char byte;
    return ::recv(fd.get(), &byte, 1, MSG_DONTWAIT) == 0;
  };
  const auto closed_count = [&] {
    int count = 0;
    for (const auto& fd : held) count += closed(fd) ? 1 : 0;
    return count;
  };
  // The refusals come one accept after another: counted once they stop.
  int refused = closed_count();
  for (int still = 0, attempt = 0; still < 10 && attempt < 500; ++attempt) {
    // The host process closes them at its own pace; ten quiet looks end it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int now = closed_count();
    still = now == refused ? still + 1 : 0;
    refused = now;
  }
  std::printf("connected %zu refused %d kept %zu\n", held.size(), refused, held.size() - refused);
  std::fflush(stdout);
  char line[16];
  while (std::fgets(line, sizeof line, stdin)) {
  }
  std::printf("closed %d\n", closed_count());
  return 0;
}

// Holds `count` idle connections and opens a new one for each the host
// closes, until stdin ends. Prints "holding COUNT" once all are open, and at
// the end how many it opened again.
int run_flood(const std::string& socket, int count) {
  std::vector<os::UniqueFd> held;
  for (int i = 0; i < count; ++i) {
    auto fd = connect_packet_socket(socket);
    if (!fd) return std::printf("connect failed\n"), 1;
    held.push_back(std::move(*fd));
  }
  std::printf("holding %zu\n", held.size());
  std::fflush(stdout);
  std::vector<pollfd> watch(held.size() + 1);
  long reopened = 0;
  while (true) {
    watch[0] = {STDIN_FILENO, POLLIN, 0};
    for (std::size_t i = 0; i < held.size(); ++i) watch[i + 1] = {held[i].get(), POLLIN, 0};
    if (::poll(watch.data(), watch.size(), 1000) < 0) continue;
    if (watch[0].revents != 0) {
      char line[16];
      if (!std::fgets(line, sizeof line, stdin)) break;
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (watch[i + 1].revents == 0) continue;
      auto fd = connect_packet_socket(socket);
      if (!fd) continue;
      held[i] = std::move(*fd);
      ++reopened;
    }
  }
  std::printf("reopened %ld\n", reopened);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The host role, as the program has it, for the tests that start a host.
  const std::vector<std::string> arguments(argv, argv + argc);
  if (const auto code = os::services::service_host_main(arguments)) return *code;
  if (argc == 4 && std::strcmp(argv[1], "service") == 0) return run_service(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "call") == 0) return run_call(argv[2], argv[3], argv[4]);
  if (argc == 5 && std::strcmp(argv[1], "sweep") == 0) return run_sweep(argv[2], argv[3], std::atoi(argv[4]));
  if (argc == 4 && std::strcmp(argv[1], "hold") == 0) return run_hold(argv[2], std::atoi(argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "flood") == 0) return run_flood(argv[2], std::atoi(argv[3]));
  return 2;
}
