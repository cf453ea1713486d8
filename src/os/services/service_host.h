#pragma once
// The root daemon that stands in for the system's service manager: one
// record per service in a root-owned 0700 folder, requests over a socket any
// local user may connect to, each checked against the service's access list
// for the caller the kernel names, and the services it starts as root from
// argument arrays, each with its dispatcher connection.
#include <atomic>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "os/services/service_types.h"

namespace os::services {

inline constexpr std::string_view kServiceHostSwitch = "--platform-service-host";
inline constexpr std::string_view kDefaultServiceDacl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";

// Serves until `stop` is set; the services it started are ended then. Must
// run as root.
base::Status run_service_host(const HostFolders& folders, const std::atomic<bool>& stop);

// The host role: "--platform-service-host" [--registry FOLDER] [--socket
// PATH]. Nothing when the arguments do not ask for it; otherwise the exit
// code after SIGTERM or SIGINT (2 for bad arguments, 1 when it cannot serve).
std::optional<int> service_host_main(std::span<const std::string> arguments);

// A record name: 1 to 256 of letters, digits, "_", "-" and ".", not
// starting with ".".
bool is_valid_service_name(std::string_view name);

}  // namespace os::services
