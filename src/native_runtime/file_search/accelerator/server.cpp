/*
 * Serves one client over a Unix socket and then returns. The run function prepares the folder,
 * takes the lock, binds the socket and accepts a single connection, after which the socket name is
 * removed. The handshake must succeed before requests are served, because it fills the session's
 * access checker that handlers receive. Two layers of result run through the request path: an
 * inner error is reported to the client and the connection goes on, while an outer error ends it.
 * The shared stop flag is also the pipe's cancel flag, so setting it interrupts waits as well as
 * loops.
 */
#include "native_runtime/file_search/accelerator/server.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "base/log.h"
#include "os/env.h"
#include "os/unix_socket.h"

namespace native_runtime::file_search::accelerator {

namespace {

constexpr std::string_view kLogTarget = "file_search::accelerator";
constexpr std::string_view kServicePipe = "file-search:service-pipe";
constexpr std::string_view kServiceTimeout = "file-search:service-timeout";
constexpr std::string_view kServiceSecurity = "file-search:service-security";

base::Status fail_with(std::string_view code) { return base::fail(std::string(code)); }

// The run folder belongs to root and only root writes in it, so the socket
// path cannot be taken by anyone else.
base::Status prepare_run_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0755) == 0) {
    // mkdir's mode is narrowed by the umask: with 077 the new folder would be 0700 and the
    // client's user could not reach the socket in it. A folder that already existed is not
    // changed, just checked below.
    if (::chmod(folder.c_str(), 0755) != 0) return fail_with(kServicePipe);
  } else if (errno != EEXIST) {
    return fail_with(kServicePipe);
  }
  struct stat info{};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
  // test. The mask 022 picks the write bits of group and others: 0755 gives 0 and passes, 0775
  // gives 020 and is refused.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0 ||
      (info.st_mode & 022) != 0)
    return fail_with(kServicePipe);
  return base::ok();
}

// One server per identity: the lock is held while the server runs, so a
// second one is refused without touching the first one's socket (a probe
// connection would take its one accept).
base::Result<os::UniqueFd> lock_identity(const std::filesystem::path& socket_path) {
  auto lock_path = socket_path;
  lock_path.replace_extension(".lock");
  os::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  // The lock belongs to the open descriptor, so the kernel drops it even when the server dies. The
  // file itself stays behind, and its mere existence does not block the next server.
  if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return base::fail(std::string(kServicePipe));
  return lock;
}

// A live listener keeps the name; a socket file nobody listens on is left
// from a server that died and is replaced.
base::Status clear_stale_socket(const std::filesystem::path& path) {
  auto probe = os::unix_stream_socket();
  if (!probe) return fail_with(kServicePipe);
  auto connected = os::connect_unix_socket(probe->get(), path);
  // EAGAIN and EINPROGRESS mean that a listener may be there but could not take the probe at once,
  // so the name counts as in use.
  if (connected || connected.error().code == EAGAIN || connected.error().code == EINPROGRESS)
    return fail_with(kServicePipe);
  // No file has this name, so there is nothing to clear.
  if (connected.error().code == ENOENT) return base::ok();
  if (connected.error().code != ECONNREFUSED) return fail_with(kServicePipe);
  struct stat info{};
  // Connecting to a file that is not a socket is refused as well, so the type is checked before
  // anything is deleted.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return fail_with(kServicePipe);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail_with(kServicePipe);
  return base::ok();
}

// Owns the listening descriptor together with the socket's name in the file system. The inode
// noted after bind tells this server's file from a later one at the same path. close() may run
// repeatedly, since an empty descriptor makes it return at once; the destructor relies on that
// after an explicit close.
struct Listener {
  os::UniqueFd fd;
  std::filesystem::path path;
  ino_t inode = 0;
  Listener() = default;
  Listener(Listener&&) noexcept = default;
  Listener& operator=(Listener&&) noexcept = delete;
  // The name goes with the listener, unless another server has put its own
  // there since.
  void close() {
    if (!fd) return;
    struct stat info{};
    // Unlinked before the descriptor is closed, so the name does not outlive its listener and look
    // like a stale socket.
    if (::lstat(path.c_str(), &info) == 0 && info.st_ino == inode) ::unlink(path.c_str());
    fd.reset();
  }
  ~Listener() { close(); }
};

base::Result<Listener> create_listener(const std::filesystem::path& path, std::uint32_t owner) {
  if (auto cleared = clear_stale_socket(path); !cleared) return base::fail(std::move(cleared.error()));
  auto socket = os::unix_stream_socket();
  if (!socket || !os::bind_unix_socket(socket->get(), path)) return base::fail(std::string(kServicePipe));
  Listener listener;
  listener.path = path;
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return base::fail(std::string(kServicePipe));
  listener.inode = info.st_ino;
  // Once the descriptor is in place, with path and inode already set, every early return below
  // lets the destructor remove the socket file.
  listener.fd = std::move(*socket);
  // Mode and owner are set before listen(): until then every connect is
  // refused, so nobody slips in while the file is still open to others.
  if (::chmod(path.c_str(), 0600) != 0 || ::chown(path.c_str(), owner, 0) != 0)
    return base::fail(std::string(kServicePipe));
  if (!os::set_socket_buffer_sizes(listener.fd.get(), kPipeBufferBytes)) return base::fail(std::string(kServicePipe));
  if (::listen(listener.fd.get(), 1) != 0) return base::fail(std::string(kServicePipe));
  return listener;
}

// Waits in short poll steps so that the stop flag is noticed between them. Stop, deadline and a
// failed poll all give the same timeout error. The returned pipe carries the stop flag as its
// cancel flag and the client's token, which the handshake needs.
base::Result<AcceleratorPipe> accept_client(os::Env& env, Listener& listener,
                                            const std::shared_ptr<std::atomic<bool>>& stop,
                                            std::chrono::milliseconds timeout) {
  const auto deadline = env.monotonic_millis() + static_cast<std::uint64_t>(timeout.count());
  for (;;) {
    if (stop->load() || env.monotonic_millis() > deadline) return base::fail(std::string(kServiceTimeout));
    pollfd entry{listener.fd.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(kPipePollStep.count()));
    if (ready < 0 && errno != EINTR) return base::fail(std::string(kServiceTimeout));
    // Covers both an elapsed step (0) and an interrupted poll (-1 with EINTR); the loop then
    // checks the stop flag and deadline again.
    if (ready <= 0) continue;
    auto accepted = os::accept_unix_connection(listener.fd.get());
    if (!accepted) {
      // The client can give up between poll and accept. That is no fault of the listener, so the
      // wait goes on under the same deadline.
      if (accepted.error().code == EAGAIN || accepted.error().code == ECONNABORTED) continue;
      return base::fail(std::string(kServicePipe));
    }
    // Everything the checks rely on is taken now, from the kernel.
    const auto ticks = os::boot_time_ticks();
    auto credentials = os::socket_peer_credentials(accepted->get());
    auto groups = os::socket_peer_groups(accepted->get());
    // Closed as soon as one client is in, even if its credentials turn out to be unreadable: no
    // second client is accepted in its place.
    listener.close();
    if (!credentials || !groups) return base::fail(std::string(kIdentityError));
    base::ignore_result(os::set_socket_buffer_sizes(accepted->get(), kPipeBufferBytes),
                        "larger buffers only speed the pipe up; the defaults work");
    AcceleratorPipe pipe(env, std::move(*accepted), stop);
    pipe.set_client(ClientToken{*credentials, std::move(*groups), ticks});
    return pipe;
  }
}

// Both members stay empty until the handshake reaches them, so after a failed handshake either may
// be missing. The access checker is filled last, and a successful handshake guarantees it.
struct Session {
  std::optional<ClientAccessChecker> access;
  std::optional<ParentLease> lease;
};

// Takes the client from its first message to Ready. The order matters: the pid is confirmed and
// held by a pidfd, the lease is built on that pidfd, and the user check supplies the token for the
// access checker. Any failure returns before Ready is written.
base::Status handshake(AcceleratorPipe& pipe, std::string_view service_sid,
                       const std::shared_ptr<std::atomic<bool>>& stop, const ServerOptions& options,
                       Session& session) {
  AcceleratorPipeStream stream(pipe);
  auto first = read_accelerator_request(stream);
  if (!first) return base::fail(std::move(first.error()));
  if (auto valid = validate_accelerator_request(*first); !valid) return valid;
  const auto* hello = std::get_if<request::Hello>(&*first);
  if (!hello) return fail_with(kProtocol);
  const auto& client = pipe.client();
  if (!client || client->credentials.pid <= 0 || static_cast<std::uint32_t>(client->credentials.pid) != hello->process)
    return fail_with(kIdentityError);
  if (auto held = check_client_process(pipe, hello->process); !held) return held;
  // Needs the stop handle that check_client_process has just stored, so it cannot move above that
  // call.
  auto lease = hold_parent_lease(pipe.stop_handle(), stop, options.report_stopped);
  if (!lease) return base::fail(std::move(lease.error()));
  session.lease.emplace(std::move(*lease));
  auto token = check_client_identity(pipe, service_sid);
  if (!token) return base::fail(std::move(token.error()));
  session.access.emplace(std::move(*token));
  // Sent last and with the client's own nonce, so a client that reads Ready knows the checks
  // passed and that the answer belongs to its hello.
  return write_accelerator_response(stream, response::Ready{kProtocolVersion, hello->nonce});
}

// The handler's result, or (outside) the error that ends the connection: a
// scope the request may not have.
template <class R, class Handler>
base::Result<base::Status> run_handler(AcceleratorPipe& pipe, ClientAccessChecker& access, const Handler& handler,
                                       const R& request) {
  auto volume = decode_path_text(request.drive);
  if (!volume) return base::fail(std::move(volume.error()));
  // The scope is built before the handler is looked at, so a request with a bad scope ends the
  // connection even when no handler is set.
  auto scope = build_server_scope(*volume, request.roots, request.policy);
  if (!scope) return base::fail(std::move(scope.error()));
  // Wrapped as an inner status, so the client is told and may send another request. Returning the
  // failure bare would make it the outer error and close the connection.
  if (!handler) return base::Status(fail_with("file-search:volume"));
  ServerConnection connection{pipe, access};
  return handler(connection, *scope, request);
}

base::Result<base::Status> dispatch(AcceleratorPipe& pipe, ClientAccessChecker& access,
                                    const ServerHandlers& handlers, const AcceleratorRequest& request) {
  // serve() has already dealt with Stop, so it does not arrive here.
  if (const auto* scan = std::get_if<request::Scan>(&request)) return run_handler(pipe, access, handlers.scan, *scan);
  if (const auto* journal = std::get_if<request::Journal>(&request))
    return run_handler(pipe, access, handlers.journal, *journal);
  // A second hello.
  return base::Status(fail_with(kProtocol));
}

// Handles one request at a time. The loop condition covers the gap between requests; while a read
// waits, the pipe itself watches the same flag and the same process. Returning ok means a normal
// end, whether by Stop, by shutdown or by the client leaving.
base::Status serve(AcceleratorPipe& pipe, ClientAccessChecker& access, const ServerHandlers& handlers,
                   const std::shared_ptr<std::atomic<bool>>& stop) {
  AcceleratorPipeStream stream(pipe);
  while (!stop->load() && !pipe.stop_signalled()) {
    auto request = read_accelerator_request(stream);
    if (!request) {
      // The client leaving (or going quiet past the wait) is the normal end;
      // a frame that does not parse is not.
      if (request.error() == kProtocol) return base::fail(std::move(request.error()));
      return base::ok();
    }
    if (auto valid = validate_accelerator_request(*request); !valid) return valid;
    if (std::holds_alternative<request::Stop>(*request)) return base::ok();
    auto handled = dispatch(pipe, access, handlers, *request);
    if (!handled) return base::fail(std::move(handled.error()));
    if (*handled) continue;
    // A handler may have failed just because of the shutdown or the client's exit; that is a
    // normal end, not an error to report.
    if (stop->load() || pipe.stop_signalled()) return base::ok();
    if (auto sent = write_accelerator_response(stream, response::Error{handled->error()}); !sent) return sent;
  }
  return base::ok();
}

}  // namespace

// The stream object only refers to the pipe, so a new one for each response is enough.
base::Status ServerConnection::send(const AcceleratorResponse& response) {
  AcceleratorPipeStream stream(pipe);
  return write_accelerator_response(stream, response);
}

base::Status run_accelerator_server(os::Env& env, std::string_view service_sid,
                                    std::shared_ptr<std::atomic<bool>> stop, const ServerHandlers& handlers,
                                    const ServerOptions& options) {
  auto path = accelerator_pipe_name(options.run_folder, service_sid);
  if (!path) return base::fail(std::move(path.error()));
  auto owner = uid_of_sid(service_sid);
  // Path and owner are worked out before anything on disk is touched, so a bad service_sid leaves
  // no folder, lock or socket behind.
  if (!owner) return fail_with(kServiceSecurity);
  if (auto folder = prepare_run_folder(options.run_folder); !folder) return folder;
  // Declared before the listener, so it is destroyed after it: the socket name is gone before
  // another server can take the lock.
  auto lock = lock_identity(*path);
  if (!lock) return base::fail(std::move(lock.error()));
  auto listener = create_listener(*path, *owner);
  if (!listener) return base::fail(std::move(listener.error()));
  auto pipe = accept_client(env, *listener, stop, options.accept_timeout);
  // Does nothing after a successful accept, which closed it already. After a timeout or stop it
  // removes the name now.
  listener->close();
  if (!pipe) return base::fail(std::move(pipe.error()));

  Session session;
  base::Status ended = handshake(*pipe, service_sid, stop, options, session);
  // Dereferencing the access checker is valid here because the handshake succeeded.
  if (ended) ended = serve(*pipe, *session.access, handlers, stop);
  if (!ended) base::log::info(kLogTarget, "connection ended: " + ended.error());
  // In this order: the access check, the lease, then the client's pidfd and
  // the socket (with the pipe).
  session.access.reset();
  // The lease is missing when the handshake failed before creating it, hence the test. It was
  // built on the pipe's pidfd, so it is released while the pipe still holds that descriptor.
  if (session.lease) session.lease->release();
  session.lease.reset();
  return ended;
}

}  // namespace native_runtime::file_search::accelerator
