#pragma once
// Internal to os/clipboard: one Xlib connection of a clipboard thread, with
// its hidden window, its interned atoms, the events it put aside while
// waiting for something else, and X errors kept to itself. A connection is
// used by one thread only.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// Every X header of os/clipboard comes in here, so that Xlib's `Status`
// macro can be taken back before our own code names base::Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>
#undef Status

namespace os::clipboard::detail {

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline deadline_after(std::chrono::milliseconds wait) { return std::chrono::steady_clock::now() + wait; }

class Connection {
 public:
  // Opens `display_name` (none: the default) with an unmapped 1x1 window
  // that hears property changes; "clipboard:listener-failed".
  static base::Result<std::unique_ptr<Connection>> open(const std::optional<std::string>& display_name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  Window window() const { return window_; }
  int fd() const { return ConnectionNumber(display_); }

  Atom atom(std::string_view name);
  // Names of atoms (empty for one the server does not know).
  std::vector<std::string> atom_names(const std::vector<Atom>& atoms);

  // Largest property value one request carries, in bytes.
  std::size_t max_request_bytes() const;

  // The server's time now, from a zero-length append to the own window.
  Time server_time();

  // The next event: a put-aside one first, then the queue, then the socket
  // until `deadline` (none then). An `extra_fd` that becomes readable ends
  // the wait too (none, with `*extra_ready` set).
  std::optional<XEvent> next_event(Deadline deadline, int extra_fd = -1, bool* extra_ready = nullptr);
  // Keeps an event for a later next_event, in order.
  void put_aside(const XEvent& event);

  // XFixes: whether the extension is there and its first event number.
  bool has_xfixes() const { return xfixes_event_base_ >= 0; }
  int xfixes_event_base() const { return xfixes_event_base_; }

  // Runs a round trip and answers whether an X error arrived for this
  // connection since the last call.
  bool sync_had_error();
  // Clears the error record without a round trip.
  void forget_errors();

 private:
  Connection() = default;
  Display* display_ = nullptr;
  Window window_ = 0;
  int xfixes_event_base_ = -1;
  std::map<std::string, Atom, std::less<>> atoms_;
  std::deque<XEvent> aside_;
};

// Reads a whole property of `window` (deleting it when `remove`): its type,
// format and the value as bytes (32-bit items packed as 4 bytes little
// endian). None when it does not exist. "too large" when it holds more than
// `max_bytes` (nothing read then).
struct PropertyValue {
  Atom type = 0;
  int format = 0;
  std::vector<std::uint8_t> bytes;
  bool too_large = false;
};
std::optional<PropertyValue> read_property(Connection& connection, Window window, Atom property, bool remove,
                                           std::size_t max_bytes);

// 32-bit items of a format-32 property value (atoms, numbers).
std::vector<std::uint32_t> items32(const std::vector<std::uint8_t>& bytes);

}  // namespace os::clipboard::detail
