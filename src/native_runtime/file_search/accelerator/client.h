#pragma once
// The program's end of the accelerator link: make sure the user's service
// runs, open its socket, prove the listener is that service (root, and the
// process the service layer reports) before a byte is sent, then hello/ready.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "native_runtime/file_search/accelerator/identity.h"
#include "native_runtime/file_search/accelerator/messages.h"
#include "native_runtime/file_search/accelerator/pipe.h"
#include "native_runtime/file_search/index/entry_cache.h"

namespace os {
class Env;
}

namespace native_runtime::file_search::accelerator {

inline constexpr std::chrono::milliseconds kConnectWindow{12000};
inline constexpr std::chrono::milliseconds kConnectRetry{80};
inline constexpr std::string_view kServiceSecurityError = "file-search:service-security";

// What the client needs of the service layer.
class AcceleratorServiceLayer {
 public:
  virtual ~AcceleratorServiceLayer() = default;
  // Starts the user's service unless it runs, and waits for it to run.
  virtual base::Status start_accelerator_service(std::string_view sid) = 0;
  // The process id of the user's running service.
  virtual base::Result<std::int32_t> running_service_process_id(std::string_view sid) = 0;
};

struct ClientOptions {
  std::filesystem::path run_folder{kDefaultRunFolder};
};

// A verified connection, or: the errors of the service layer,
// "file-search:cancelled", "file-search:service-disconnected" (no socket
// within 12 s, or the stream failed), "file-search:service-security" (the
// listener is not the service), "file-search:identity", "file-search:protocol"
// (no matching ready).
base::Result<AcceleratorPipe> connect_accelerator(os::Env& env, AcceleratorServiceLayer& service,
                                                  std::shared_ptr<const std::atomic<bool>> cancel,
                                                  const ClientOptions& options = {});

// An index entry from a received file entry of the volume mounted at
// `volume`: the path must lie strictly below it, be absolute with a final
// component, and hold no ".." component and no NUL. "file-search:protocol".
base::Result<IndexEntry> entry_from_metadata(const Metadata& metadata, std::string_view volume);

}  // namespace native_runtime::file_search::accelerator
