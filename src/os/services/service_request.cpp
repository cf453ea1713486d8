/*
 * Turns a raw packet into a typed HostRequest or the error kInvalidParameter. Size and syntax are
 * checked first, then the members' types; whether the operation exists and the caller may use it
 * is left to the host.
 */
#include "os/services/service_request.h"

#include <nlohmann/json.hpp>

#include "os/services/service_wire.h"

namespace os::services {
namespace {

using Json = nlohmann::json;

std::unexpected<ServiceError> invalid() { return std::unexpected(ServiceError{kInvalidParameter}); }

// A present member must be a text; an absent one reads as empty.
bool read_text(const Json& packet, const char* key, std::string& out) {
  const auto it = packet.find(key);
  if (it == packet.end()) return true;
  if (!it->is_string()) return false;
  out = it->get_ref<const std::string&>();
  return true;
}

bool read_number(const Json& packet, const char* key, std::optional<std::uint32_t>& out) {
  const auto it = packet.find(key);
  if (it == packet.end()) return true;
  // Negative numbers and fractions are refused here.
  if (!it->is_number_unsigned()) return false;
  const auto number = it->get<std::uint64_t>();
  // Without this test 4294967296 would be cut to 0 by the cast.
  if (number > 0xFFFFFFFFu) return false;
  out = static_cast<std::uint32_t>(number);
  return true;
}

ServiceResult<HostRequest> read_members(const Json& packet) {
  if (!packet.is_object()) return invalid();
  HostRequest request;
  const auto op = packet.find("op");
  if (op == packet.end() || !op->is_string()) return invalid();
  request.op = op->get_ref<const std::string&>();
  std::optional<std::uint32_t> access;
  // The one number that must be present; control may be missing.
  if (!read_number(packet, "access", access) || !access) return invalid();
  request.access = *access;
  if (!read_text(packet, "name", request.name) || !read_text(packet, "dacl", request.dacl) ||
      !read_number(packet, "control", request.control)) {
    return invalid();
  }
  // A config that does not convert leaves the member empty, and the operations that need one then
  // refuse the request.
  if (const auto config = packet.find("config"); config != packet.end()) request.config = config_from_json(*config);
  return request;
}

}  // namespace

ServiceResult<HostRequest> read_host_request(std::string_view packet) {
  if (packet.size() > kMaxPacketBytes) return invalid();
  const auto parsed = Json::parse(packet, nullptr, false);
  // Parsing reports bad syntax through this value instead of throwing.
  if (parsed.is_discarded()) return invalid();
  return read_members(parsed);
}

}  // namespace os::services
