#pragma once
// A request to the service host as one packet carries it. Any local user may
// send one, so every member is read only after its type was checked: a
// packet that is no JSON object, or a member of the wrong type, is the
// host's "invalid parameter" answer, never a failure of the host.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/services/service_types.h"

namespace os::services {

struct HostRequest {
  std::string op;
  std::uint32_t access = 0;
  std::string name;                     // empty when absent
  std::optional<ServiceConfig> config;  // nothing when absent or not a configuration
  std::string dacl;                     // empty when absent
  std::optional<std::uint32_t> control;
};

// kInvalidParameter for a packet that is not a JSON object of at most
// kMaxPacketBytes, an "op" that is no text, an "access" that is no 32-bit
// unsigned number, or a "name", "dacl" or "control" of another type.
ServiceResult<HostRequest> read_host_request(std::string_view packet);

}  // namespace os::services
