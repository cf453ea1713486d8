/*
 * Follows the clipboard selection of a Wayland session through data control and reads what its
 * owner offers. It has no thread: the listeners run while open(), wait_for_change() or
 * sequence_now() dispatches events, and they record offers, types and the selection in State.
 * offer() and read_target() dispatch nothing, so they work on the selection as last heard. A read
 * hands the owner one end of a pipe and collects the bytes from the other.
 */
#include "os/clipboard/wayland_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <map>

#include "os/clipboard/sequence.h"
#include "os/clipboard/watcher.h"
#include "os/wayland/connection.h"
#include "os/wayland/protocols/wlr-data-control.h"

namespace os::clipboard::detail {

struct WaylandWatcher::State {
  std::unique_ptr<os::wayland::Connection> connection;
  std::shared_ptr<WatchStop> stop;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  // Offers announced and not yet made the selection, with their types.
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers;
  // Null while the clipboard is empty. The selected offer keeps its entry in offers, types
  // included, until another selection replaces it.
  zwlr_data_control_offer_v1* selection = nullptr;
  // A flag, not a count: three changes heard before wait_for_change() answers are reported as one.
  bool changed = false;
  bool finished = false;

  // Frees the offer but leaves selection alone, so a caller that drops the selected offer must set
  // selection anew, as on_selection() does.
  void drop(zwlr_data_control_offer_v1* offer) {
    if (!offer) return;
    offers.erase(offer);
    zwlr_data_control_offer_v1_destroy(offer);
  }
  // This body runs before the members are destroyed, so the connection is still open here. The
  // selected offer is in the map too and needs no step of its own.
  ~State() {
    for (auto& [offer, types] : offers) zwlr_data_control_offer_v1_destroy(offer);
    if (device) zwlr_data_control_device_v1_destroy(device);
    if (manager) zwlr_data_control_manager_v1_destroy(manager);
    if (seat) wl_seat_destroy(seat);
  }
};

namespace {

using State = WaylandWatcher::State;

void on_offer_type(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
  auto* state = static_cast<State*>(data);
  auto it = state->offers.find(offer);
  // Types past the first 4096 of an offer are ignored, which bounds what one owner can make this
  // process store.
  if (it != state->offers.end() && type && it->second.size() < 4096) it->second.emplace_back(type);
}
const zwlr_data_control_offer_v1_listener kOfferListener = {on_offer_type};

void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto* state = static_cast<State*>(data);
  state->offers[offer] = {};
  // The listener is attached at once because the type events follow the announcement directly;
  // without it they would be lost.
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, state);
}

void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto* state = static_cast<State*>(data);
  // When B follows A, A is destroyed and B kept; a null offer means an emptied clipboard and still
  // counts as a change. The same offer named twice must survive.
  if (state->selection != offer) state->drop(state->selection);
  state->selection = offer;
  state->changed = true;
  note_clipboard_change();
}

void on_finished(void* data, zwlr_data_control_device_v1*) { static_cast<State*>(data)->finished = true; }

// The primary selection (middle-click pasting) is not the clipboard.
void on_primary_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto* state = static_cast<State*>(data);
  // Dropped so that these offers do not pile up in the map, unless it is the one the clipboard
  // still uses.
  if (offer && offer != state->selection) state->drop(offer);
}

const zwlr_data_control_device_v1_listener kDeviceListener = {on_data_offer, on_selection, on_finished,
                                                              on_primary_selection};

}  // namespace

// Connects just for the question and closes again. Both globals are needed, as open() fails
// without either.
bool wayland_data_control_offered(const os::Env& env) {
  auto connection = os::wayland::Connection::open(env);
  return connection && (*connection)->find(zwlr_data_control_manager_v1_interface.name) &&
         (*connection)->find(wl_seat_interface.name);
}

base::Result<std::unique_ptr<WaylandWatcher>> WaylandWatcher::open(const os::Env& env,
                                                                   std::shared_ptr<WatchStop> stop) {
  if (!stop) return base::fail("clipboard:listener-failed");
  auto connection = os::wayland::Connection::open(env);
  if (!connection) return base::fail("clipboard:listener-failed");
  auto manager = (*connection)->find(zwlr_data_control_manager_v1_interface.name);
  auto seat = (*connection)->find(wl_seat_interface.name);
  if (!manager || !seat) return base::fail("clipboard:listener-failed");
  std::unique_ptr<WaylandWatcher> watcher(new WaylandWatcher());
  watcher->state_ = std::make_unique<State>();
  // The listeners get the address of this State. It lives on the heap, so the address holds when
  // the watcher's pointer is moved to the caller.
  State& state = *watcher->state_;
  state.connection = std::move(*connection);
  state.stop = std::move(stop);
  state.seat = static_cast<wl_seat*>(state.connection->bind(*seat, &wl_seat_interface, 1));
  state.manager = static_cast<zwlr_data_control_manager_v1*>(
      state.connection->bind(*manager, &zwlr_data_control_manager_v1_interface, 2));
  state.device = zwlr_data_control_manager_v1_get_data_device(state.manager, state.seat);
  zwlr_data_control_device_v1_add_listener(state.device, &kDeviceListener, &state);
  // The selection there now comes at once; it is not a change.
  if (!state.connection->roundtrip()) return base::fail("clipboard:listener-failed");
  // Only the flag is taken back; on_selection() has already counted that first selection in the
  // sequence number.
  state.changed = false;
  return watcher;
}

WaylandWatcher::~WaylandWatcher() = default;

bool WaylandWatcher::wait_for_change() {
  State& state = *state_;
  const auto wait = state.connection->dispatch_until([&state] { return state.changed || state.finished; },
                                                     std::chrono::hours(24 * 365), state.stop->fd());
  // Besides the stop, a lost connection, a finished device and the year-long time limit all answer
  // false.
  if (wait != os::wayland::Wait::Done || state.finished) return false;
  state.changed = false;
  return true;
}

base::Result<ClipboardOffer> WaylandWatcher::offer() {
  ClipboardOffer offer;
  State& state = *state_;
  if (!state.selection) return offer;
  auto it = state.offers.find(state.selection);
  if (it != state.offers.end()) offer.targets = it->second;
  return offer;
}

base::Result<std::vector<std::uint8_t>> WaylandWatcher::read_target(std::string_view target, std::size_t max_bytes) {
  State& state = *state_;
  // The iterator only proves there is an offer to ask; the type is not checked against its list.
  auto it = state.selection ? state.offers.find(state.selection) : state.offers.end();
  if (it == state.offers.end()) return base::fail("clipboard:read-failed");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return base::fail("clipboard:read-failed");
  const std::string type(target);
  // The library sends a duplicate of the descriptor, so ours is closed right after. Left open, it
  // would keep the pipe from ever reaching its end of file.
  zwlr_data_control_offer_v1_receive(state.selection, type.c_str(), fds[1]);
  ::close(fds[1]);
  os::UniqueFd reader(fds[0]);
  // The request is only queued until it is flushed, and nothing below dispatches; without this the
  // owner would never hear of it and the poll would time out.
  if (wl_display_flush(state.connection->display()) < 0 && errno != EAGAIN) {
    return base::fail("clipboard:read-failed");
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  while (true) {
    pollfd in{reader.get(), POLLIN, 0};
    // The limit applies to each wait, not to the whole transfer: an owner that sends something
    // every 900 ms is read to the end.
    const int ready = ::poll(&in, 1, kReadInactivityMillis);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return base::fail("clipboard:read-failed");
    const ssize_t got = ::read(reader.get(), chunk, sizeof(chunk));
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return base::fail("clipboard:read-failed");
    }
    if (got == 0) break;
    // Checked before the bytes are kept, and the limit itself is allowed: with 100 as the maximum
    // and 60 held, 40 more pass and 41 fail.
    if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) return base::fail("clipboard:too-large");
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  // An owner that closes the pipe unwritten, as WaylandOwner does for a type it lacks, looks the
  // same as an empty value.
  if (bytes.empty()) return base::fail("clipboard:too-large");
  return bytes;
}

std::uint32_t WaylandWatcher::sequence_now() {
  // Every selection change sent before now has been heard after a round trip.
  (void)state_->connection->roundtrip();
  return clipboard_sequence_number();
}

}  // namespace os::clipboard::detail
