/*
 * Runs a service's main on a thread of its own while the calling thread passes on controls from
 * the host over an inherited socket. The service is registered with the host and the shared state
 * filled before the main starts, so the main can register its handler and report status over the
 * same socket. When the main returns, a byte in a pipe wakes the polling loop, which joins the
 * thread and clears the state.
 */
#include "os/services/service_dispatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "os/fd.h"
#include "os/services/service_wire.h"

namespace os::services {
namespace {

// One dispatcher per process, as the host starts one service per process.
struct DispatcherState {
  std::mutex lock;
  // Borrowed from the UniqueFd in run_service_dispatcher; -1 while no dispatcher runs, which makes
  // registration fail.
  int fd = -1;
  std::string name;
  ServiceControlHandler handler;
};

DispatcherState& state() {
  static DispatcherState instance;
  return instance;
}

// Not reset after a run, so a second one in the same process is refused.
std::atomic<bool> dispatcher_used{false};

// The variable and the descriptor must agree, so a leftover variable alone does not turn an
// unrelated descriptor into the host's connection.
bool inherited_dispatcher() {
  const char* value = std::getenv(std::string(kDispatcherVariable).c_str());
  if (value == nullptr || std::string_view(value) != std::to_string(kDispatcherDescriptor)) return false;
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(kDispatcherDescriptor, SOL_SOCKET, SO_TYPE, &type, &length) < 0) return false;
  return type == SOCK_SEQPACKET;
}

}  // namespace

ServiceStatusResult run_service_dispatcher(std::string_view name, ServiceMain service_main) {
  if (!inherited_dispatcher() || dispatcher_used.exchange(true)) {
    return std::unexpected(ServiceError{kFailedServiceControllerConnect});
  }
  // Owned from here on, so each return closes it.
  UniqueFd connection(kDispatcherDescriptor);
  ::unsetenv(std::string(kDispatcherVariable).c_str());
  if (!send_packet(connection.get(), {{"register", name}})) {
    return std::unexpected(ServiceError{kFailedServiceControllerConnect});
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) < 0) return std::unexpected(ServiceError{kFailedServiceControllerConnect});
  UniqueFd wake_read(wake[0]);
  UniqueFd wake_write(wake[1]);
  {
    std::lock_guard guard(state().lock);
    state().fd = connection.get();
    state().name = std::string(name);
  }

  std::thread main_thread([&] {
    service_main();
    const char done = 1;
    // Retried when interrupted, because the loop below polls without a timeout and relies on this
    // byte to end.
    while (::write(wake_write.get(), &done, 1) < 0 && errno == EINTR) {
    }
  });

  bool host_open = true;
  while (true) {
    // poll skips a descriptor of -1, so once the host is gone the loop waits on the pipe alone and
    // does not spin.
    pollfd watch[2] = {{wake_read.get(), POLLIN, 0}, {host_open ? connection.get() : -1, POLLIN, 0}};
    if (::poll(watch, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watch[0].revents != 0) break;
    if (watch[1].revents == 0) continue;
    const auto packet = receive_packet(connection.get());
    if (!packet) {
      host_open = false;  // the host went away; the service still finishes its main
      continue;
    }
    const auto control = packet->find("control");
    if (control == packet->end() || !control->is_number_unsigned()) continue;
    ServiceControlHandler handler;
    {
      std::lock_guard guard(state().lock);
      // Copied so that the handler runs without the lock; one that registers a new handler would
      // otherwise deadlock.
      handler = state().handler;
    }
    // Without a handler the control has no effect but is still acknowledged below.
    if (handler) handler(control->get<std::uint32_t>());
    // The host answers the control's caller once the handler has run.
    if (!send_packet(connection.get(), {{"control_done", control->get<std::uint32_t>()}})) host_open = false;
  }
  // The thread uses this function's locals by reference, so it must end before they do.
  main_thread.join();
  {
    std::lock_guard guard(state().lock);
    state().fd = -1;
    state().handler = nullptr;
  }
  return {};
}

std::optional<StatusHandle> register_service_control_handler(std::string_view name, ServiceControlHandler handler) {
  std::lock_guard guard(state().lock);
  if (state().fd < 0 || state().name != name) return std::nullopt;
  state().handler = std::move(handler);
  return StatusHandle{state().fd};
}

bool set_service_status(StatusHandle handle, const ServiceStatus& status) {
  if (handle.fd < 0) return false;
  return send_packet(handle.fd, {{"status", status_to_json(status)}});
}

}  // namespace os::services
