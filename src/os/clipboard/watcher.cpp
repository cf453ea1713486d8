/*
 * Waits for clipboard changes and reads the content, on a road chosen when the watcher opens: the
 * X11 selection, Wayland data control, or the source that focused_clipboard() gives. A caller
 * waits with wait_for_change, asks open_with_retry for the offered target names, then reads the
 * wanted ones with read_target. On X11 the wait stores the server time of the change, and the
 * later requests carry it so that their answers can be told from stale ones. Owner changes that
 * arrive during a read are counted and kept for the next wait. Signalling the shared WatchStop
 * ends a wait.
 */
#include "os/clipboard/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "os/clipboard/connection.h"
#include "os/clipboard/focused.h"
#include "os/clipboard/owner_process.h"
#include "os/clipboard/sequence.h"
#include "os/clipboard/wayland_watcher.h"
#include "os/env.h"
#include "os/session.h"

namespace os::clipboard {
namespace {

// The property on the requestor window into which the owner writes its answer. One name is enough,
// because each request has its own window.
constexpr char kReadProperty[] = "PLOVARIX_CLIPBOARD_READ";
// Limits the TARGETS answer to 4096 atoms of 4 bytes, 16384 bytes in all. A longer list is not
// cut: the offer then comes back without targets.
constexpr std::size_t kMaxTargets = 4096;

using detail::Connection;
using detail::Deadline;

// The X11 road sends one request and waits for it as long as all the retry waits together: waits
// of 10, 20 and 30 ms would give 60.
std::chrono::milliseconds open_wait_total() {
  return std::chrono::milliseconds(
      std::accumulate(std::begin(kOpenRetryWaitsMillis), std::end(kOpenRetryWaitsMillis), 0));
}

}  // namespace

base::Result<std::shared_ptr<WatchStop>> WatchStop::make() {
  // Non-blocking, so that a write to a full counter returns at once instead of holding up the
  // thread that signals.
  UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd) return base::fail("clipboard:listener-failed");
  return std::shared_ptr<WatchStop>(new WatchStop(std::move(fd)));
}

// The focused wait only polls this descriptor and does not read it, so one signal also ends the
// waits that come after it.
void WatchStop::signal() {
  const std::uint64_t one = 1;
  // A full counter still reads as signalled.
  (void)!::write(fd_.get(), &one, sizeof(one));
}

bool ClipboardOffer::has(std::string_view target) const {
  return std::find(targets.begin(), targets.end(), target) != targets.end();
}

// The requestor window of one request. Each request has a window of its own,
// destroyed when the read ends: an owner still sending into a transfer this
// side gave up writes into a window that is gone, never into a later read.
class RequestWindow {
 public:
  explicit RequestWindow(Connection& connection) : connection_(connection) {
    XSetWindowAttributes attributes{};
    // The owner's INCR chunks are heard of only through PropertyNotify, which the server sends
    // just to clients that selected this mask on the window.
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(connection.display(), DefaultRootWindow(connection.display()), -10, -10, 1, 1, 0,
                            CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &attributes);
  }
  ~RequestWindow() {
    if (window_ == None) return;
    XDestroyWindow(connection_.display(), window_);
    // Sends the destruction now; it could otherwise stay in Xlib's buffer until the next request.
    XFlush(connection_.display());
  }
  RequestWindow(const RequestWindow&) = delete;
  RequestWindow& operator=(const RequestWindow&) = delete;
  Window get() const { return window_; }

 private:
  Connection& connection_;
  Window window_ = None;
};

// The state of the X11 road. The focused road makes one too but fills in only `stop`, so there
// `connection` is null and must not be used.
struct ClipboardWatcher::Impl {
  std::unique_ptr<Connection> connection;
  std::shared_ptr<WatchStop> stop;
  Atom clipboard = None;
  Atom targets = None;
  Atom incr = None;
  Atom property = None;
  // Server time of the latest owner change: requests carry it, and only
  // answers that carry it back belong to them.
  Time request_time = CurrentTime;

  // XFixes event numbers start at a base the server assigns, hence the sum. The type is checked
  // before the cast, since another event has no `selection` at that place; changes of PRIMARY are
  // sorted out by the last comparison.
  bool is_owner_change(const XEvent& event) const {
    if (!connection->has_xfixes() || event.type != connection->xfixes_event_base() + XFixesSelectionNotify) {
      return false;
    }
    return reinterpret_cast<const XFixesSelectionNotifyEvent&>(event).selection == clipboard;
  }

  void note(const XEvent& event) {
    const auto& change = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
    // Counts the change by the time the owner took the selection, which is the same on every
    // connection, so a change heard twice is counted once.
    note_clipboard_owner_change(change.owner, change.selection_timestamp);
  }

  // Waits for one kind of event; owner changes met on the way are noted and
  // kept for wait_for_change, everything else is dropped.
  template <class Match>
  std::optional<XEvent> wait_for(Match match, Deadline deadline) {
    std::vector<XEvent> changes;
    std::optional<XEvent> found;
    while (auto event = connection->next_event(deadline)) {
      if (is_owner_change(*event)) {
        note(*event);
        changes.push_back(*event);
        continue;
      }
      if (match(*event)) {
        found = *event;
        break;
      }
    }
    // Kept back until the loop is over. Put aside inside it, a change could come out of next_event
    // again and again.
    for (const auto& change : changes) connection->put_aside(change);
    return found;
  }

  std::optional<XSelectionEvent> wait_for_answer(Window requestor, Atom target, Deadline deadline) {
    auto event = wait_for(
        [&](const XEvent& e) {
          if (e.type != SelectionNotify) return false;
          const XSelectionEvent& answer = e.xselection;
          // CurrentTime is accepted from owners that do not give the request's time back. The
          // requestor window, new for each request, still ties such an answer to this read.
          return answer.requestor == requestor && answer.selection == clipboard && answer.target == target &&
                 (answer.time == request_time || answer.time == CurrentTime);
        },
        deadline);
    if (!event) return std::nullopt;
    return event->xselection;
  }

  void request(Window requestor, Atom target) {
    Display* display = connection->display();
    // Before the first change is seen there is no time to send, so the server's present time is
    // fetched once. It stays in use until wait_for_change stores a newer one.
    if (request_time == CurrentTime) request_time = connection->server_time();
    XConvertSelection(display, clipboard, target, property, requestor, request_time);
    XFlush(display);
  }

  // The chunks of an accepted INCR transfer, each of the requested type.
  base::Result<std::vector<std::uint8_t>> read_incr(Window requestor, Atom target, std::size_t max_bytes) {
    std::vector<std::uint8_t> bytes;
    while (true) {
      // The deadline is set anew for each chunk, so it limits silence, not the length of the
      // transfer. Only PropertyNewValue counts, as our own deletes raise PropertyNotify too. The
      // event of the INCR announcement came before its SelectionNotify and was dropped by
      // wait_for_answer.
      auto chunk_ready = wait_for(
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == requestor && e.xproperty.atom == property &&
                   e.xproperty.state == PropertyNewValue;
          },
          detail::deadline_after(std::chrono::milliseconds(kReadInactivityMillis)));
      if (!chunk_ready) return base::fail("clipboard:read-failed");
      // Reading with delete asks the owner for the next chunk.
      auto chunk = detail::read_property(*connection, requestor, property, true, max_bytes - bytes.size());
      if (!chunk) continue;  // the property already gone
      // The limit covers the sum of the chunks: with a maximum of 100 bytes and 70 already read, a
      // chunk of 40 is too large.
      if (chunk->too_large) return base::fail("clipboard:too-large");
      // A property of length zero is the owner's sign that the transfer is complete. It is looked
      // at before the type, so the end is recognized whatever type it has.
      if (chunk->bytes.empty()) break;
      if (chunk->type != target) return base::fail("clipboard:read-failed");
      bytes.insert(bytes.end(), chunk->bytes.begin(), chunk->bytes.end());
    }
    if (bytes.empty()) return base::fail("clipboard:too-large");
    return bytes;
  }
};

WatchRoad clipboard_watch_road(const os::Env& env) {
  if (os::session_kind(env) != os::SessionKind::Wayland) return WatchRoad::X11Selection;
  return detail::wayland_data_control_offered(env) ? WatchRoad::DataControl : WatchRoad::FocusedOnly;
}

base::Result<std::unique_ptr<ClipboardWatcher>> ClipboardWatcher::open(const os::Env& env,
                                                                        std::shared_ptr<WatchStop> stop) {
  if (os::session_kind(env) == os::SessionKind::Wayland && !detail::wayland_data_control_offered(env)) {
    // The stop is required because wait_for_change polls its descriptor without a check.
    if (!focused_clipboard() || !stop) return base::fail("clipboard:listener-failed");
    std::unique_ptr<ClipboardWatcher> watcher(new ClipboardWatcher());
    watcher->impl_ = std::make_unique<Impl>();
    watcher->impl_->stop = std::move(stop);
    watcher->focused_ = true;
    return watcher;
  }
  // Wayland without data control has returned above, so this branch can count on it.
  if (os::session_kind(env) == os::SessionKind::Wayland) {
    auto wayland = detail::WaylandWatcher::open(env, std::move(stop));
    if (!wayland) return std::unexpected(wayland.error());
    std::unique_ptr<ClipboardWatcher> watcher(new ClipboardWatcher());
    watcher->wayland_ = std::move(*wayland);
    return watcher;
  }
  auto connection = Connection::open(env.variable("DISPLAY"));
  if (!connection) return std::unexpected(connection.error());
  // Without XFixes the server does not report owner changes, and the wait would have nothing to
  // wake it.
  if (!(*connection)->has_xfixes() || !stop) return base::fail("clipboard:listener-failed");
  std::unique_ptr<ClipboardWatcher> watcher(new ClipboardWatcher());
  watcher->impl_ = std::make_unique<Impl>();
  Impl& impl = *watcher->impl_;
  impl.connection = std::move(*connection);
  impl.stop = std::move(stop);
  impl.clipboard = impl.connection->atom("CLIPBOARD");
  impl.targets = impl.connection->atom("TARGETS");
  impl.incr = impl.connection->atom("INCR");
  impl.property = impl.connection->atom(kReadProperty);
  int major = 0;
  int minor = 0;
  // The protocol wants the version settled before other XFixes requests; the server may refuse the
  // selection below without it.
  XFixesQueryVersion(impl.connection->display(), &major, &minor);
  XFixesSelectSelectionInput(impl.connection->display(), impl.connection->window(), impl.clipboard,
                             XFixesSetSelectionOwnerNotifyMask);
  // X errors arrive later than the request that caused them. This round trip brings them in, so a
  // refused selection fails here and not as a watcher that stays silent.
  if (impl.connection->sync_had_error()) return base::fail("clipboard:listener-failed");
  return watcher;
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
ClipboardWatcher::~ClipboardWatcher() = default;

bool ClipboardWatcher::wait_for_change() {
  if (wayland_) return wayland_->wait_for_change();
  if (focused_) {
    while (true) {
      pollfd fds[2] = {{focused_change_fd(), POLLIN, 0}, {impl_->stop->fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      // The stop is looked at first, so it wins when a change is waiting as well.
      if (fds[1].revents & POLLIN) return false;
      std::uint64_t count = 0;
      // Reading takes the pending count, so several changes since the last wait can end in one
      // return. If nothing could be read, the loop polls again.
      if (::read(focused_change_fd(), &count, sizeof(count)) == sizeof(count)) return true;
    }
  }
  const Deadline never = Deadline::max();
  while (true) {
    bool stopped = false;
    auto event = impl_->connection->next_event(never, impl_->stop->fd(), &stopped);
    if (stopped) return false;
    if (!event || !impl_->is_owner_change(*event)) continue;
    impl_->note(*event);
    // Takes the time of the event, not `selection_timestamp`. It is not earlier than the moment
    // the owner took the selection, so the owner has no ground to refuse requests as older than
    // its ownership.
    impl_->request_time = reinterpret_cast<const XFixesSelectionNotifyEvent&>(*event).timestamp;
    return true;
  }
}

base::Result<ClipboardOffer> ClipboardWatcher::open_with_retry() {
  if (wayland_) return wayland_->offer();
  if (focused_) {
    auto source = focused_clipboard();
    auto types = source ? source->types() : std::nullopt;
    if (!types) return base::fail("clipboard:busy");
    return ClipboardOffer{std::move(*types)};
  }
  Impl& impl = *impl_;
  RequestWindow requestor(*impl.connection);
  if (requestor.get() == None) return base::fail("clipboard:busy");
  impl.request(requestor.get(), impl.targets);
  auto answer = impl.wait_for_answer(requestor.get(), impl.targets, detail::deadline_after(open_wait_total()));
  if (!answer) return base::fail("clipboard:busy");
  ClipboardOffer offer;
  // A refusal is not an error: the offer is empty. The server itself answers so when nobody owns
  // the clipboard, while "clipboard:busy" means that no answer came in time.
  if (answer->property == None) return offer;
  // Read with delete, since the list is complete in one property and needs no look at it first.
  auto value = detail::read_property(*impl.connection, requestor.get(), impl.property, true, kMaxTargets * 4);
  if (!value || value->too_large || value->format != 32) return offer;
  std::vector<Atom> atoms;
  for (std::uint32_t item : detail::items32(value->bytes)) atoms.push_back(item);
  for (auto& name : impl.connection->atom_names(atoms)) {
    if (!name.empty()) offer.targets.push_back(std::move(name));
  }
  return offer;
}

base::Result<std::vector<std::uint8_t>> ClipboardWatcher::read_target(std::string_view target,
                                                                      std::size_t max_bytes) {
  if (wayland_) return wayland_->read_target(target, max_bytes);
  if (focused_) {
    auto source = focused_clipboard();
    if (!source) return base::fail("clipboard:read-failed");
    return source->read(target, max_bytes);
  }
  Impl& impl = *impl_;
  const Atom atom = impl.connection->atom(target);
  RequestWindow requestor(*impl.connection);
  if (requestor.get() == None) return base::fail("clipboard:read-failed");
  impl.request(requestor.get(), atom);
  auto answer = impl.wait_for_answer(requestor.get(), atom,
                                     detail::deadline_after(std::chrono::milliseconds(kReadInactivityMillis)));
  // No answer in time and a refusal of this target end alike here.
  if (!answer || answer->property == None) return base::fail("clipboard:read-failed");
  // Looked at before it is deleted: deleting an INCR announcement accepts the
  // transfer, which is done only for a size that fits.
  auto value = detail::read_property(*impl.connection, requestor.get(), impl.property, false, max_bytes);
  if (!value) return base::fail("clipboard:read-failed");
  if (value->type == impl.incr) {
    const auto sizes = detail::items32(value->bytes);
    if (value->too_large || value->format != 32 || sizes.empty()) return base::fail("clipboard:read-failed");
    // An announced 5000 against a maximum of 1000 ends here, before the owner sends a chunk. The
    // announced size is only a lower bound, so read_incr keeps its own count.
    if (sizes[0] > max_bytes) return base::fail("clipboard:too-large");
    // Deleting the announcement tells the owner to begin, and the flush gets that out before the
    // wait for the first chunk.
    XDeleteProperty(impl.connection->display(), requestor.get(), impl.property);
    XFlush(impl.connection->display());
    return impl.read_incr(requestor.get(), atom, max_bytes);
  }
  if (value->too_large || value->bytes.empty()) return base::fail("clipboard:too-large");
  // A value of another type is not what was asked for (a stray chunk, an
  // owner that converts to something else).
  if (value->type != atom) return base::fail("clipboard:read-failed");
  return std::move(value->bytes);
}

std::optional<std::string> ClipboardWatcher::owner_executable() {
  if (wayland_ || focused_) return std::nullopt;  // Wayland does not tell who owns the selection
  Connection& connection = *impl_->connection;
  // This is the owner at the time of the call, which may be a later one than the change last
  // returned. With no owner it is None and yields no name.
  const Window owner = XGetSelectionOwner(connection.display(), impl_->clipboard);
  return detail::window_owner_executable(connection, owner);
}

std::uint32_t ClipboardWatcher::sequence_now() {
  if (wayland_) return wayland_->sequence_now();
  if (focused_) return clipboard_sequence_number();
  Connection& connection = *impl_->connection;
  // The round trip brings in the owner changes the server has already sent, so the count includes
  // them even if nobody is waiting.
  XSync(connection.display(), False);
  XEvent event;
  const int type = connection.xfixes_event_base() + XFixesSelectionNotify;
  while (XCheckTypedEvent(connection.display(), type, &event)) {
    if (impl_->is_owner_change(event)) impl_->note(event);
    // Kept so that wait_for_change still returns for it. It is noted again there, but the same
    // owner and time do not raise the count twice.
    connection.put_aside(event);
  }
  return clipboard_sequence_number();
}

}  // namespace os::clipboard
