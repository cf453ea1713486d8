#pragma once
// Packets between the service layer's parties: JSON objects, one per
// SOCK_SEQPACKET message, so a request or a status report never arrives in
// pieces.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/fd.h"
#include "os/services/service_types.h"

namespace os::services {

inline constexpr std::size_t kMaxPacketBytes = 262144;

// A blocking, close-on-exec SOCK_SEQPACKET connection to a listener.
ServiceResult<UniqueFd> connect_packet_socket(const std::filesystem::path& path);
[[nodiscard]] bool send_packet(int fd, const nlohmann::json& message);
// The next message's bytes; nothing on end of stream, an error, a message of
// more than kMaxPacketBytes, or when `timeout` passes first.
std::optional<std::string> receive_packet_bytes(int fd, std::optional<std::chrono::milliseconds> timeout = {});
// The next message; nothing as above or for a message that is not a JSON
// object.
std::optional<nlohmann::json> receive_packet(int fd, std::optional<std::chrono::milliseconds> timeout = {});

nlohmann::json config_to_json(const ServiceConfig& config);
std::optional<ServiceConfig> config_from_json(const nlohmann::json& value);
nlohmann::json status_to_json(const ServiceStatus& status);
std::optional<ServiceStatus> status_from_json(const nlohmann::json& value);

}  // namespace os::services
