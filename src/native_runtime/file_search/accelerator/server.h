#pragma once
// The accelerator service's one connection: a socket only the installing
// user can open, one accepted client proved to be that user's process (pid,
// uid and groups from the kernel at accept, a pidfd of the process), then its
// scan and journal requests one at a time until it leaves, asks to stop, or
// the service is stopped.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "native_runtime/file_search/accelerator/access.h"
#include "native_runtime/file_search/accelerator/identity.h"
#include "native_runtime/file_search/accelerator/lease.h"
#include "native_runtime/file_search/accelerator/messages.h"
#include "native_runtime/file_search/accelerator/pipe.h"
#include "native_runtime/file_search/accelerator/scope.h"

namespace os {
class Env;
}

namespace native_runtime::file_search::accelerator {

inline constexpr int kPipeBufferBytes = 524288;
inline constexpr std::chrono::milliseconds kAcceptTimeout{45000};

// What a request handler works with: the stream to answer on and the
// client's access check. `cancelled` is true once the service is stopping or
// the client has gone.
struct ServerConnection {
  AcceleratorPipe& pipe;
  ClientAccessChecker& access;
  bool cancelled() const { return pipe.abandoned(); }
  base::Status send(const AcceleratorResponse& response);
};

// A handler writes its files and progress frames and its final done or
// rescan; an error it returns is sent as Error (unless the connection is
// being cancelled) and the connection goes on.
using ScanHandler = std::function<base::Status(ServerConnection&, const ServerScope&, const request::Scan&)>;
using JournalHandler = std::function<base::Status(ServerConnection&, const ServerScope&, const request::Journal&)>;

struct ServerHandlers {
  ScanHandler scan;        // none: every scan fails with "file-search:volume"
  JournalHandler journal;  // none: every journal fails with "file-search:volume"
};

struct ServerOptions {
  std::filesystem::path run_folder{kDefaultRunFolder};
  std::chrono::milliseconds accept_timeout = kAcceptTimeout;
  // The lease watcher's report before it ends the process.
  ReportStopped report_stopped;
};

// Serves one connection for the user `service_sid` and returns how it ended:
// success, or the error that ended it (only the stopped report's exit code
// depends on it). Must run as root. Errors: "file-search:identity",
// "file-search:service-security" (the SID names no local user),
// "file-search:service-pipe", "file-search:service-timeout",
// "file-search:protocol", "file-search:scope", "file-search:service-start",
// "file-search:service-disconnected".
base::Status run_accelerator_server(os::Env& env, std::string_view service_sid,
                                    std::shared_ptr<std::atomic<bool>> stop, const ServerHandlers& handlers,
                                    const ServerOptions& options);

}  // namespace native_runtime::file_search::accelerator
