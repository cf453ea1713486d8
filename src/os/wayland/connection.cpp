/*
 * Connects to the compositor socket an Env names, keeps a list of the globals announced there and
 * waits for answers against a deadline. Opening adds the registry listener and then makes one
 * roundtrip, so the list is filled before a caller gets the connection. Waits run through
 * dispatch_until, which sends requests, polls, reads and calls the listeners on the calling
 * thread. Listeners reach their state through raw pointers, so that state must outlive the object
 * they are attached to. The shared memory is independent of a connection and owns its descriptor
 * and mapping together.
 */
#include "os/wayland/connection.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "os/env.h"

namespace os::wayland {
namespace {

using Clock = std::chrono::steady_clock;

void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  // The interface name is copied because libwayland's string is only good during the call.
  static_cast<std::vector<Global>*>(data)->push_back(Global{name, interface ? interface : "", version});
}

void on_global_remove(void* data, wl_registry*, std::uint32_t name) {
  auto* globals = static_cast<std::vector<Global>*>(data);
  std::erase_if(*globals, [name](const Global& g) { return g.name == name; });
}

// libwayland keeps a pointer to the listener, not a copy, so the table must outlive the registry.
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

void on_sync_done(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }
const wl_callback_listener kSyncListener = {on_sync_done};

int remaining_millis(Clock::time_point deadline) {
  // Never negative, because poll takes a negative timeout as no limit. Less than a millisecond
  // left rounds down to 0, which makes poll return at once.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Sends what is queued; a full socket waits for room until the deadline.
bool flush(wl_display* display, Clock::time_point deadline) {
  // EAGAIN means the socket is full and requests are still queued, so each pass waits for room
  // with the time that is left and tries again.
  while (wl_display_flush(display) < 0) {
    if (errno != EAGAIN) return false;
    pollfd out{wl_display_get_fd(display), POLLOUT, 0};
    if (::poll(&out, 1, remaining_millis(deadline)) <= 0) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> display_socket(const Env& env) {
  auto name = env.variable("WAYLAND_DISPLAY");
  if (!name || name->empty()) return std::nullopt;
  // An absolute name needs no XDG_RUNTIME_DIR; otherwise "wayland-1" with "/run/user/1000" gives
  // "/run/user/1000/wayland-1".
  if (name->front() == '/') return name;
  auto runtime = env.variable("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return std::nullopt;
  return *runtime + "/" + *name;
}

base::Result<std::unique_ptr<Connection>> Connection::open(const Env& env) {
  auto socket = display_socket(env);
  if (!socket) return base::fail("the session names no Wayland display");
  std::unique_ptr<Connection> connection(new Connection());
  connection->display_ = wl_display_connect(socket->c_str());
  if (!connection->display_) return base::fail("the Wayland display does not answer");
  connection->registry_ = wl_display_get_registry(connection->display_);
  wl_registry_add_listener(connection->registry_, &kRegistryListener, &connection->globals_);
  // The server handles requests in order, so the globals asked for by get_registry arrive before
  // the sync is answered.
  if (!connection->roundtrip()) return base::fail("the Wayland display does not answer");
  return connection;
}

Connection::~Connection() {
  // The registry is a proxy on the display and has to go before the disconnect frees the display.
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
}

std::optional<Global> Connection::find(std::string_view interface) const {
  for (const auto& global : globals_) {
    if (global.interface == interface) return global;
  }
  return std::nullopt;
}

std::vector<Global> Connection::find_all(std::string_view interface) const {
  std::vector<Global> out;
  for (const auto& global : globals_) {
    if (global.interface == interface) out.push_back(global);
  }
  return out;
}

void* Connection::bind(const Global& global, const wl_interface* interface, std::uint32_t version) {
  // Binding above the announced version is a protocol error that ends the connection: offered 4
  // and asked for 6 binds 4.
  return wl_registry_bind(registry_, global.name, interface, std::min(global.version, version));
}

Wait Connection::dispatch_until(const std::function<bool()>& done, std::chrono::milliseconds timeout, int stop_fd) {
  const auto deadline = Clock::now() + timeout;
  // Events already queued run before the first test of `done`, so an answer read earlier needs no
  // wait.
  if (wl_display_dispatch_pending(display_) < 0) return Wait::Broken;
  while (!done()) {
    // Preparing a read fails while events are still queued. Once it succeeds, each way out must
    // read or cancel, or the next reader would block.
    while (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) return Wait::Broken;
      if (done()) return Wait::Done;
    }
    if (!flush(display_, deadline)) {
      wl_display_cancel_read(display_);
      return wl_display_get_error(display_) ? Wait::Broken : Wait::TimedOut;
    }
    pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int ready = ::poll(fds, stop_fd >= 0 ? 2 : 1, remaining_millis(deadline));
    // A signal is no result: the read is given up and the loop starts over with the same deadline.
    if (ready < 0 && errno == EINTR) {
      wl_display_cancel_read(display_);
      continue;
    }
    if (ready <= 0) {
      wl_display_cancel_read(display_);
      return ready == 0 ? Wait::TimedOut : Wait::Broken;
    }
    // Tested before reading, so a stop wins when both descriptors are ready.
    if (stop_fd >= 0 && (fds[1].revents & POLLIN)) {
      wl_display_cancel_read(display_);
      return Wait::Stopped;
    }
    if (wl_display_read_events(display_) < 0) return Wait::Broken;
    // Reading only queues the events; this call runs the listeners that can make `done` true.
    if (wl_display_dispatch_pending(display_) < 0) return Wait::Broken;
  }
  return Wait::Done;
}

bool Connection::roundtrip(std::chrono::milliseconds timeout) {
  bool answered = false;
  wl_callback* callback = wl_display_sync(display_);
  wl_callback_add_listener(callback, &kSyncListener, &answered);
  const Wait wait = dispatch_until([&answered] { return answered; }, timeout);
  // Also needed after a timeout: a late answer would otherwise write to `answered` after this
  // frame is gone.
  wl_callback_destroy(callback);
  return wait == Wait::Done;
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : fd(std::move(other.fd)), data(std::exchange(other.data, nullptr)), size(std::exchange(other.size, 0)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  // Without this test a self-assignment would unmap the memory and keep the stale pointer.
  if (this != &other) {
    if (data) ::munmap(data, size);
    fd = std::move(other.fd);
    data = std::exchange(other.data, nullptr);
    size = std::exchange(other.size, 0);
  }
  return *this;
}

SharedMemory::~SharedMemory() {
  if (data) ::munmap(data, size);
}

base::Result<SharedMemory> shared_memory(std::size_t bytes) {
  SharedMemory memory;
  memory.fd = UniqueFd(::memfd_create("plovarix-wayland-buffer", MFD_CLOEXEC));
  if (!memory.fd) return base::fail(std::string("shared memory: ") + std::strerror(errno));
  // A new memfd has size 0, and touching mapped pages beyond its end raises SIGBUS.
  if (::ftruncate(memory.fd.get(), static_cast<off_t>(bytes)) != 0) {
    return base::fail(std::string("shared memory: ") + std::strerror(errno));
  }
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory.fd.get(), 0);
  if (mapped == MAP_FAILED) return base::fail(std::string("shared memory: ") + std::strerror(errno));
  // Set only after success: MAP_FAILED is not null, so the destructor would try to unmap it.
  memory.data = mapped;
  memory.size = bytes;
  return memory;
}

}  // namespace os::wayland
