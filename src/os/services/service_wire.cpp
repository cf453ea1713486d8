/*
 * Carries JSON objects as single SOCK_SEQPACKET messages and converts service configurations and
 * statuses to and from such objects. A sender builds the object with a to_json function and passes
 * it to send_packet; the receiving side takes the bytes, parses them, then checks the members
 * while converting. Both directions hold to kMaxPacketBytes, and failures come back as false, an
 * empty optional or kHostUnavailable.
 */
#include "os/services/service_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "os/unix_socket.h"

namespace os::services {
namespace {

// Accepts only an unsigned JSON integer that fits 32 bits; on refusal `out` keeps its earlier
// value. The range is checked before the cast, since 4294967296 would otherwise become 0.
template <class T>
bool read_unsigned(const nlohmann::json& value, const char* key, T& out) {
  const auto it = value.find(key);
  if (it == value.end() || !it->is_number_unsigned()) return false;
  const auto number = it->get<std::uint64_t>();
  if (number > 0xFFFFFFFFu) return false;
  out = static_cast<T>(number);
  return true;
}

bool read_string(const nlohmann::json& value, const char* key, std::string& out) {
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

ServiceResult<UniqueFd> connect_packet_socket(const std::filesystem::path& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(ServiceError{kHostUnavailable});
  auto address = unix_socket_address(path);
  if (!address) return std::unexpected(ServiceError{kHostUnavailable});
  // Only an interrupted call is repeated; other failures all become kHostUnavailable.
  while (::connect(fd.get(), address->sockaddr_pointer(), address->length) < 0) {
    if (errno != EINTR) return std::unexpected(ServiceError{kHostUnavailable});
  }
  return fd;
}

bool send_packet(int fd, const nlohmann::json& message) {
  const std::string text = message.dump();
  if (text.size() > kMaxPacketBytes) return false;
  while (true) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error, and so into false, where the default
    // would raise SIGPIPE and could end the process.
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<std::size_t>(sent) == text.size();
    if (errno != EINTR) return false;
  }
}

std::optional<std::string> receive_packet_bytes(int fd, std::optional<std::chrono::milliseconds> timeout) {
  if (timeout) {
    pollfd watch{fd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&watch, 1, static_cast<int>(timeout->count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;
  }
  // The spare byte exposes oversized messages. recv cuts a longer message to the buffer and drops
  // the rest, so one of 300000 bytes comes back as 262145, above the limit of 262144, instead of
  // passing as complete.
  std::string buffer(kMaxPacketBytes + 1, '\0');
  ssize_t received;
  do {
    received = ::recv(fd, buffer.data(), buffer.size(), 0);
  } while (received < 0 && errno == EINTR);
  if (received <= 0 || static_cast<std::size_t>(received) > kMaxPacketBytes) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(received));
  return buffer;
}

std::optional<nlohmann::json> receive_packet(int fd, std::optional<std::chrono::milliseconds> timeout) {
  auto bytes = receive_packet_bytes(fd, timeout);
  if (!bytes) return std::nullopt;
  // With exceptions switched off, malformed text gives a discarded value, so bad input ends as an
  // empty optional.
  auto parsed = nlohmann::json::parse(*bytes, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

nlohmann::json config_to_json(const ServiceConfig& config) {
  return nlohmann::json{{"service_type", config.service_type},   {"start_type", config.start_type},
                        {"error_control", config.error_control}, {"command_line", config.command_line},
                        {"display_name", config.display_name}};
}

std::optional<ServiceConfig> config_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  ServiceConfig config;
  // One missing or badly typed member drops the whole configuration, so a struct default never
  // stands in for it. Members with other names are ignored.
  if (!read_unsigned(value, "service_type", config.service_type) ||
      !read_unsigned(value, "start_type", config.start_type) ||
      !read_unsigned(value, "error_control", config.error_control) ||
      !read_string(value, "command_line", config.command_line) ||
      !read_string(value, "display_name", config.display_name)) {
    return std::nullopt;
  }
  return config;
}

nlohmann::json status_to_json(const ServiceStatus& status) {
  return nlohmann::json{{"service_type", status.service_type},
                        {"current_state", status.current_state},
                        {"controls_accepted", status.controls_accepted},
                        {"win32_exit_code", status.win32_exit_code},
                        {"service_specific_exit_code", status.service_specific_exit_code},
                        {"check_point", status.check_point},
                        {"wait_hint", status.wait_hint},
                        {"process_id", status.process_id},
                        {"flags", status.flags}};
}

std::optional<ServiceStatus> status_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  ServiceStatus status;
  // All nine members are required, as in config_from_json. Only type and range are checked: a
  // current_state of 99 passes, though ServiceState names 1 to 4.
  if (!read_unsigned(value, "service_type", status.service_type) ||
      !read_unsigned(value, "current_state", status.current_state) ||
      !read_unsigned(value, "controls_accepted", status.controls_accepted) ||
      !read_unsigned(value, "win32_exit_code", status.win32_exit_code) ||
      !read_unsigned(value, "service_specific_exit_code", status.service_specific_exit_code) ||
      !read_unsigned(value, "check_point", status.check_point) ||
      !read_unsigned(value, "wait_hint", status.wait_hint) ||
      !read_unsigned(value, "process_id", status.process_id) ||
      !read_unsigned(value, "flags", status.flags)) {
    return std::nullopt;
  }
  return status;
}

}  // namespace os::services
