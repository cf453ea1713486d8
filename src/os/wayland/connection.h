#pragma once
// A connection of its own to the session's Wayland compositor, for the
// readers in os/ that ask the compositor something on a thread of their own
// (the screen's pixels, the clipboard). The compositor named by the Env's
// WAYLAND_DISPLAY (relative to its XDG_RUNTIME_DIR) is reached whatever the
// process's own variables say, and every wait has an end: a compositor that
// stops answering is a timeout here, never a hang.
//
// A connection is used by one thread at a time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/fd.h"

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace os {
class Env;
}

namespace os::wayland {

struct Global {
  std::uint32_t name = 0;
  std::string interface;
  std::uint32_t version = 0;
};

enum class Wait { Done, TimedOut, Stopped, Broken };

inline constexpr std::chrono::milliseconds kAnswerTimeout{3000};

class Connection {
 public:
  // Fails with a sentence when WAYLAND_DISPLAY is unset or nothing answers
  // there. The globals are listed before it returns.
  static base::Result<std::unique_ptr<Connection>> open(const Env& env);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  wl_display* display() const { return display_; }
  const std::vector<Global>& globals() const { return globals_; }
  // The first global of `interface`; none when the compositor offers none.
  std::optional<Global> find(std::string_view interface) const;
  std::vector<Global> find_all(std::string_view interface) const;
  // Binds a listed global at min(its version, `version`).
  void* bind(const Global& global, const wl_interface* interface, std::uint32_t version);

  // Dispatches the compositor's events until `done` says so, `timeout`
  // passes, `stop_fd` becomes readable or the connection breaks. Requests
  // made before are sent first.
  Wait dispatch_until(const std::function<bool()>& done, std::chrono::milliseconds timeout, int stop_fd = -1);
  // Waits until every request made so far has been handled.
  bool roundtrip(std::chrono::milliseconds timeout = kAnswerTimeout);

 private:
  Connection() = default;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  std::vector<Global> globals_;
};

// The socket WAYLAND_DISPLAY names, as an absolute path (relative names lie
// in XDG_RUNTIME_DIR); none without one.
std::optional<std::string> display_socket(const Env& env);

// Anonymous shared memory of `bytes` for wl_shm pools, mapped.
struct SharedMemory {
  UniqueFd fd;
  void* data = nullptr;
  std::size_t size = 0;
  SharedMemory() = default;
  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  ~SharedMemory();
};
base::Result<SharedMemory> shared_memory(std::size_t bytes);

}  // namespace os::wayland
