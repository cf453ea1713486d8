#pragma once
// The service process around the accelerator's server: handed to the
// service layer's dispatcher, reporting running at once, stop-pending on a
// stop or shutdown control, and stopped (0, or 1064 for a connection that
// ended with an error) when the connection is over.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "native_runtime/file_search/accelerator/identity.h"

namespace os {
class Env;
}

namespace native_runtime::file_search::accelerator {

struct ServiceProcessOptions {
  std::filesystem::path run_folder{kDefaultRunFolder};
};

// Returns once the service has stopped. "file-search:identity" for an
// invalid SID; "file-search:service-start" when the process was not started
// by the service host (no dispatcher connection) or runs a second time.
base::Status run_accelerator_service(os::Env& env, std::string_view sid, const ServiceProcessOptions& options = {});

// Stop and shutdown set the stop flag and report stop-pending; every other
// control changes nothing. Always 0.
std::uint32_t service_control_handler(std::uint32_t control);

// Nothing before the control handler is registered; failures are ignored.
void report_service_status(std::uint32_t state, std::uint32_t win32_exit_code);

}  // namespace native_runtime::file_search::accelerator
