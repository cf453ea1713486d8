/*
 * Turns service operations into JSON requests to the host and its answers into typed results. The
 * public functions build a request and pass it to call, which opens a connection, exchanges one
 * packet each way and maps the answer to a value or a ServiceError. Managers and handles are plain
 * values holding the socket path and the access asked for, so nothing stays open between calls and
 * there is nothing to close.
 */
#include "os/services/service_manager.h"

#include <nlohmann/json.hpp>

#include "os/services/service_wire.h"

namespace os::services {
namespace {

// Connects anew each time because the host serves one request per connection. A failed exchange or
// an answer without a usable error number becomes kHostUnavailable; a nonzero number is passed on
// as the host's own error.
ServiceResult<nlohmann::json> call(const std::filesystem::path& socket, nlohmann::json request) {
  auto fd = connect_packet_socket(socket);
  if (!fd) return std::unexpected(fd.error());
  if (!send_packet(fd->get(), request)) return std::unexpected(ServiceError{kHostUnavailable});
  auto answer = receive_packet(fd->get());
  if (!answer) return std::unexpected(ServiceError{kHostUnavailable});
  const auto error = answer->find("error");
  // A find on an answer that is not an object also gives end(), so such an answer is caught here
  // too.
  if (error == answer->end() || !error->is_number_unsigned()) return std::unexpected(ServiceError{kHostUnavailable});
  const auto code = error->get<std::uint64_t>();
  if (code != 0) return std::unexpected(ServiceError{static_cast<std::uint32_t>(code)});
  return std::move(*answer);
}

// Sends the handle's access along each time, since the host remembers nothing about opened
// handles.
nlohmann::json service_request(const ServiceHandle& service, std::string_view op) {
  return nlohmann::json{{"op", op}, {"name", service.name}, {"access", service.access}};
}

// For operations whose answer carries nothing beyond success or an error.
ServiceStatusResult plain(ServiceResult<nlohmann::json> answer) {
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace

ServiceResult<ServiceManager> open_service_manager(const std::filesystem::path& socket, std::uint32_t access) {
  auto answer = call(socket, {{"op", "open_manager"}, {"access", access}});
  if (!answer) return std::unexpected(answer.error());
  return ServiceManager{socket, access};
}

ServiceResult<ServiceHandle> open_service(const ServiceManager& manager, std::string_view name,
                                          std::uint32_t access) {
  auto answer = call(manager.socket, {{"op", "open"}, {"name", name}, {"access", access}});
  if (!answer) return std::unexpected(answer.error());
  // The handle does not hold the service: if it is deleted later, the next call through the handle
  // reports that.
  return ServiceHandle{manager.socket, std::string(name), access};
}

ServiceResult<ServiceHandle> create_service(const ServiceManager& manager, std::string_view name,
                                            std::uint32_t access, const ServiceConfig& config) {
  // The host's create looks only at the caller's uid and never sees the manager's access, so the
  // right the manager was opened with is checked here.
  if ((manager.access & kManagerCreateService) == 0) return std::unexpected(ServiceError{kAccessDenied});
  auto answer =
      call(manager.socket, {{"op", "create"}, {"name", name}, {"access", access}, {"config", config_to_json(config)}});
  if (!answer) return std::unexpected(answer.error());
  return ServiceHandle{manager.socket, std::string(name), access};
}

ServiceStatusResult change_service_config(const ServiceHandle& service, const ServiceConfig& config) {
  auto request = service_request(service, "change_config");
  request["config"] = config_to_json(config);
  return plain(call(service.socket, std::move(request)));
}

ServiceResult<ServiceConfigAnswer> query_service_config(const ServiceHandle& service) {
  auto answer = call(service.socket, service_request(service, "query_config"));
  if (!answer) return std::unexpected(answer.error());
  auto config = config_from_json(answer->value("config", nlohmann::json()));
  const auto bytes = answer->value("bytes_needed", std::uint64_t{0});
  // A size above 32 bits is treated as a broken answer instead of being cut down.
  if (!config || bytes > 0xFFFFFFFFu) return std::unexpected(ServiceError{kHostUnavailable});
  return ServiceConfigAnswer{std::move(*config), static_cast<std::uint32_t>(bytes)};
}

ServiceResult<ServiceStatus> query_service_status(const ServiceHandle& service) {
  auto answer = call(service.socket, service_request(service, "query_status"));
  if (!answer) return std::unexpected(answer.error());
  auto status = status_from_json(answer->value("status", nlohmann::json()));
  if (!status) return std::unexpected(ServiceError{kHostUnavailable});
  return *status;
}

// Success means the process was spawned. Whether the service has come up is seen through
// query_service_status.
ServiceStatusResult start_service(const ServiceHandle& service) {
  return plain(call(service.socket, service_request(service, "start")));
}

ServiceResult<ServiceStatus> control_service(const ServiceHandle& service, std::uint32_t control) {
  auto request = service_request(service, "control");
  request["control"] = control;
  // For stop and shutdown the host may hold back this answer for up to 30 seconds while the
  // service handles the control.
  auto answer = call(service.socket, std::move(request));
  if (!answer) return std::unexpected(answer.error());
  auto status = status_from_json(answer->value("status", nlohmann::json()));
  if (!status) return std::unexpected(ServiceError{kHostUnavailable});
  return *status;
}

ServiceStatusResult delete_service(const ServiceHandle& service) {
  return plain(call(service.socket, service_request(service, "delete")));
}

ServiceStatusResult set_service_dacl(const ServiceHandle& service, std::string_view dacl) {
  auto request = service_request(service, "set_dacl");
  request["dacl"] = dacl;
  return plain(call(service.socket, std::move(request)));
}

}  // namespace os::services
