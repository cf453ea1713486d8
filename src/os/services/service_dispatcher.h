#pragma once
// The started service's side of the service layer: the host hands every
// service it starts one connected socket as descriptor 3 (named by an
// environment variable); over it the service registers, hears its controls
// and sends its status reports.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "os/services/service_types.h"

namespace os::services {

using ServiceMain = std::function<void()>;
// Gets the control code; runs on the dispatcher's thread.
using ServiceControlHandler = std::function<void(std::uint32_t control)>;

struct StatusHandle {
  int fd = -1;
};

// Runs `service_main` on a thread of its own and hands controls to the
// registered handler on the calling thread until the main has returned.
// kFailedServiceControllerConnect when the process was not started by the
// host (no dispatcher descriptor) or a dispatcher already ran.
ServiceStatusResult run_service_dispatcher(std::string_view name, ServiceMain service_main);

// Registers the handler under the service's name; nothing when no dispatcher
// runs or the name is not the dispatched service's.
std::optional<StatusHandle> register_service_control_handler(std::string_view name, ServiceControlHandler handler);

bool set_service_status(StatusHandle handle, const ServiceStatus& status);

}  // namespace os::services
