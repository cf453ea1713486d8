/*
 * Wraps one Xlib connection so that the clipboard code can wait for events with a deadline, read
 * properties and find out about X errors afterwards. Errors arrive through a process-wide handler,
 * which records them per display under g_error_mutex; sync_had_error forces them in and clears the
 * record. Events pass through next_event, which serves those put aside before it reads the socket,
 * so a caller waiting for one event can give the others back.
 */
#include "os/clipboard/connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

namespace os::clipboard::detail {
namespace {

// Xlib has one error handler for the whole process, and its default ends
// the process. Errors of the clipboard's own connections (a requestor window
// gone, an owner that named a bad atom) are recorded for the connection;
// every other error goes to the handler that was there before (GDK's in the
// application).
std::mutex g_error_mutex;
std::set<Display*> g_connections;
// Displays with an error since their last check; several errors leave one entry.
std::set<Display*> g_errored;
XErrorHandler g_previous = nullptr;
std::once_flag g_install;

int on_x_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_error_mutex);
    if (g_connections.contains(display)) {
      g_errored.insert(display);
      return 0;
    }
    // Copied under the lock and called after it is released, so the earlier handler may take as
    // long as it likes or cause another error without blocking on this mutex.
    previous = g_previous;
  }
  return previous ? previous(display, event) : 0;
}

void install_error_handler() {
  std::call_once(g_install, [] {
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    std::lock_guard lock(g_error_mutex);
    g_previous = previous;
  });
}

constexpr char kTimestampProperty[] = "PLOVARIX_CLIPBOARD_TIME";

}  // namespace

base::Result<std::unique_ptr<Connection>> Connection::open(const std::optional<std::string>& display_name) {
  install_error_handler();
  Display* display = XOpenDisplay(display_name ? display_name->c_str() : nullptr);
  if (!display) return base::fail("clipboard:listener-failed");
  {
    std::lock_guard lock(g_error_mutex);
    // Registered before the first request, so an error from creating the window is recorded here
    // instead of reaching the earlier handler.
    g_connections.insert(display);
  }
  std::unique_ptr<Connection> connection(new Connection());
  connection->display_ = display;
  XSetWindowAttributes attributes{};
  // Property changes on the own window must be selected, or server_time would wait in vain for its
  // PropertyNotify.
  attributes.event_mask = PropertyChangeMask;
  connection->window_ = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent,
                                      InputOnly, CopyFromParent, CWEventMask, &attributes);
  int error_base = 0;
  int event_base = 0;
  if (XFixesQueryExtension(display, &event_base, &error_base)) connection->xfixes_event_base_ = event_base;
  // XCreateWindow returns an id before the server has seen the request, so a failure shows only
  // after the round trip. The early return destroys the connection, which closes the display.
  if (connection->sync_had_error() || connection->window_ == 0) return base::fail("clipboard:listener-failed");
  return connection;
}

Connection::~Connection() {
  if (!display_) return;
  if (window_) XDestroyWindow(display_, window_);
  // The display is still registered here because XCloseDisplay does a last sync that can deliver
  // errors.
  XCloseDisplay(display_);
  std::lock_guard lock(g_error_mutex);
  g_connections.erase(display_);
  g_errored.erase(display_);
}

Atom Connection::atom(std::string_view name) {
  // The map's transparent comparison looks the name up without building a string; each name costs
  // a round trip only the first time.
  if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
  const std::string text(name);
  const Atom value = XInternAtom(display_, text.c_str(), False);
  atoms_.emplace(text, value);
  return value;
}

std::vector<std::string> Connection::atom_names(const std::vector<Atom>& atoms) {
  std::vector<std::string> names(atoms.size());
  if (atoms.empty()) return names;
  std::vector<Atom> list(atoms);
  std::vector<char*> raw(atoms.size(), nullptr);
  // Drops errors of earlier requests, so that the check below speaks of this batch alone.
  forget_errors();
  const int done = XGetAtomNames(display_, list.data(), static_cast<int>(list.size()), raw.data());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (!raw[i]) continue;
    if (done) names[i] = raw[i];
    XFree(raw[i]);
  }
  // One bad atom fails the whole batch: name them one by one.
  if (!done || sync_had_error()) {
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      names[i].clear();
      if (atoms[i] == None) continue;
      char* one = XGetAtomName(display_, atoms[i]);
      if (one) {
        names[i] = one;
        XFree(one);
      }
    }
    (void)sync_had_error();
  }
  return names;
}

std::size_t Connection::max_request_bytes() const {
  // The limit comes in units of 4 bytes, and 100 bytes are left for the request's own header:
  // 65535 units give 262040 bytes. The result is never below 1024.
  const long units = XMaxRequestSize(display_);
  return static_cast<std::size_t>(std::max(1024L, units * 4 - 100));
}

// The append changes nothing but makes the server send a PropertyNotify with its time. CurrentTime
// comes back when that takes longer than a second.
Time Connection::server_time() {
  const Atom property = atom(kTimestampProperty);
  XChangeProperty(display_, window_, property, XA_ATOM, 32, PropModeAppend, nullptr, 0);
  const Deadline deadline = deadline_after(std::chrono::milliseconds(1000));
  std::vector<XEvent> other;
  Time time = CurrentTime;
  while (auto event = next_event(deadline)) {
    if (event->type == PropertyNotify && event->xproperty.window == window_ && event->xproperty.atom == property) {
      time = event->xproperty.time;
      break;
    }
    other.push_back(*event);
  }
  // Pushed to the front from last to first, which restores their order: A and B read before a
  // waiting C leave A, B, C.
  for (auto it = other.rbegin(); it != other.rend(); ++it) aside_.push_front(*it);
  return time;
}

std::optional<XEvent> Connection::next_event(Deadline deadline, int extra_fd, bool* extra_ready) {
  if (extra_ready) *extra_ready = false;
  if (!aside_.empty()) {
    XEvent event = aside_.front();
    aside_.pop_front();
    return event;
  }
  while (true) {
    // XPending also flushes the output buffer, so requests are on their way before the poll.
    // Events may already sit in Xlib's queue, where the poll on the socket would not see them.
    if (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      return event;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    // Rounded up, since 0.4 ms cut to 0 would make the poll return at once and spin until the
    // deadline. The cap of 60000 lets a deadline of Deadline::max() fit an int; the loop then
    // simply polls again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd fds[2] = {{fd(), POLLIN, 0}, {extra_fd, POLLIN, 0}};
    const int count = extra_fd >= 0 ? 2 : 1;
    const int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    // The descriptor is not drained here, so the caller has to read it or the next wait ends at
    // once.
    if (count == 2 && (fds[1].revents & POLLIN)) {
      if (extra_ready) *extra_ready = true;
      return std::nullopt;
    }
  }
}

void Connection::put_aside(const XEvent& event) { aside_.push_back(event); }

bool Connection::sync_had_error() {
  // The lock is taken only after XSync, because on_x_error runs inside it and takes the same
  // mutex. Events stay queued.
  XSync(display_, False);
  std::lock_guard lock(g_error_mutex);
  return g_errored.erase(display_) > 0;
}

void Connection::forget_errors() {
  std::lock_guard lock(g_error_mutex);
  g_errored.erase(display_);
}

std::optional<PropertyValue> read_property(Connection& connection, Window window, Atom property, bool remove,
                                           std::size_t max_bytes) {
  Display* display = connection.display();
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Asking for zero bytes returns just the type, the format and, in `after`, the size, so the
  // limit is checked before any value is transferred.
  if (XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  if (data) XFree(data);
  if (type == None) return std::nullopt;
  PropertyValue value;
  value.type = type;
  value.format = format;
  if (after > max_bytes) {
    // A refused value is still deleted when asked, as a sender may wait for that deletion.
    if (remove) XDeleteProperty(display, window, property);
    value.too_large = true;
    return value;
  }
  data = nullptr;
  // The length counts units of 4 bytes, rounded up: 10 bytes ask for 3 units. Covering the whole
  // value matters for `remove`, as the server deletes only when nothing is left unread.
  if (XGetWindowProperty(display, window, property, 0, static_cast<long>((after + 3) / 4), remove ? True : False,
                         AnyPropertyType, &type, &format, &items, &after, &data) != Success) {
    return std::nullopt;
  }
  if (data) {
    if (format == 8) {
      value.bytes.assign(data, data + items);
    } else if (format == 16) {
      const auto* shorts = reinterpret_cast<const unsigned short*>(data);
      for (unsigned long i = 0; i < items; ++i) {
        value.bytes.push_back(static_cast<std::uint8_t>(shorts[i] & 0xFF));
        value.bytes.push_back(static_cast<std::uint8_t>(shorts[i] >> 8));
      }
    } else if (format == 32) {
      // Xlib hands 32-bit items over as longs.
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      // Where a long has 8 bytes, copying the memory as it is would put padding between the items,
      // so each is cut to 32 bits and written low byte first.
      for (unsigned long i = 0; i < items; ++i) {
        const std::uint32_t item = static_cast<std::uint32_t>(longs[i]);
        for (int shift = 0; shift < 32; shift += 8) value.bytes.push_back(static_cast<std::uint8_t>(item >> shift));
      }
    }
    XFree(data);
  }
  return value;
}

// Undoes the packing of read_property: the bytes 1, 2, 0, 0 give 513. One to three bytes left at
// the end are dropped.
std::vector<std::uint32_t> items32(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    out.push_back(static_cast<std::uint32_t>(bytes[i]) | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
                  static_cast<std::uint32_t>(bytes[i + 2]) << 16 | static_cast<std::uint32_t>(bytes[i + 3]) << 24);
  }
  return out;
}

}  // namespace os::clipboard::detail
