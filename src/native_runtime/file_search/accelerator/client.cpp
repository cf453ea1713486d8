/*
 * Opens a connection to the user's accelerator service and turns the file entries it sends into
 * index entries. Connecting runs in a fixed order: start the service, reach its socket, check who
 * listens, and only then exchange hello and ready. Any step that fails ends the attempt, and the
 * socket closes with its owner. Received entries are treated as untrusted input, and each check
 * that fails gives the same protocol error.
 */
#include "native_runtime/file_search/accelerator/client.h"

#include <cerrno>
#include <unistd.h>

#include <array>

#include "os/env.h"
#include "os/path_codec.h"
#include "os/random.h"
#include "os/unix_socket.h"

namespace native_runtime::file_search::accelerator {

namespace {

constexpr std::string_view kCancelled = "file-search:cancelled";
constexpr std::size_t kMaxPathBytes = 65534;

// Retries every 80 ms for 12 seconds, since a service that has just started may not be listening
// yet. The deadline is looked at after an attempt, so at least one is made unless the caller has
// cancelled.
base::Result<os::UniqueFd> open_socket(os::Env& env, const std::filesystem::path& path,
                                       const std::atomic<bool>* cancel) {
  const auto deadline = env.monotonic_millis() + static_cast<std::uint64_t>(kConnectWindow.count());
  for (;;) {
    if (cancel && cancel->load()) return base::fail(std::string(kCancelled));
    // A fresh socket for each attempt, because POSIX leaves a socket's state unspecified after a
    // failed connect.
    auto socket = os::unix_stream_socket();
    if (socket && os::connect_unix_socket(socket->get(), path)) return std::move(*socket);
    if (env.monotonic_millis() >= deadline) return base::fail(std::string(kServiceDisconnected));
    env.sleep_for(kConnectRetry);
  }
}

}  // namespace

base::Result<AcceleratorPipe> connect_accelerator(os::Env& env, AcceleratorServiceLayer& service,
                                                  std::shared_ptr<const std::atomic<bool>> cancel,
                                                  const ClientOptions& options) {
  auto sid = process_user_sid();
  if (!sid) return base::fail(std::move(sid.error()));
  if (auto started = service.start_accelerator_service(*sid); !started) return base::fail(std::move(started.error()));
  auto path = accelerator_pipe_name(options.run_folder, *sid);
  if (!path) return base::fail(std::move(path.error()));
  auto socket = open_socket(env, *path, cancel.get());
  if (!socket) return base::fail(std::move(socket.error()));
  // The pipe takes over the cancel flag, so this must come after open_socket, which borrows it.
  AcceleratorPipe pipe(env, std::move(*socket), std::move(cancel));

  // The listener as the kernel recorded it when it called listen(): it must
  // be root and the service's own process.
  auto server = os::socket_peer_credentials(pipe.fd());
  if (!server) return base::fail(std::string(kServiceSecurityError));
  auto service_pid = service.running_service_process_id(*sid);
  if (!service_pid) return base::fail(std::move(service_pid.error()));
  // Both must hold: another root process could own the socket, and a matching process id alone
  // does not show that it runs as root.
  if (server->pid != *service_pid || server->uid != 0) return base::fail(std::string(kServiceSecurityError));

  // A new random value for each connection; ready must repeat it, which ties the answer to this
  // hello.
  const auto nonce = os::random_hex(16);
  if (!nonce) return base::fail(std::string(kIdentityError));
  AcceleratorPipeStream stream(pipe);
  const request::Hello hello{kProtocolVersion, static_cast<std::uint32_t>(::getpid()), *nonce};
  if (auto sent = send_accelerator_request(stream, hello); !sent) return base::fail(std::move(sent.error()));
  auto answer = read_accelerator_response(stream);
  if (!answer) return base::fail(std::move(answer.error()));
  const auto* ready = std::get_if<response::Ready>(&*answer);
  if (!ready || ready->version != kProtocolVersion || ready->nonce != *nonce) return base::fail(std::string(kProtocol));
  return pipe;
}

base::Result<IndexEntry> entry_from_metadata(const Metadata& metadata, std::string_view volume) {
  const auto refuse = [] { return base::fail(std::string(kProtocol)); };
  // Bounds the text before any decoding work is spent on it.
  if (metadata.path.size() > kMaxRootTextBytes) return refuse();
  auto path = decode_path_text(metadata.path);
  if (!path || os::encode_path_bytes(*path).size() > kMaxPathBytes) return refuse();
  if (path->find('\0') != std::string::npos || !os::path_is_absolute(*path) || os::path_has_parent_component(*path))
    return refuse();
  // Strictly below the mount point, by components.
  if (!os::path_lies_under(*path, volume) || os::path_lies_under(volume, *path)) return refuse();
  auto entry = make_index_entry(std::move(*path), metadata.size, metadata.modified, 0, true);
  if (!entry) return refuse();
  return std::move(*entry);
}

}  // namespace native_runtime::file_search::accelerator
