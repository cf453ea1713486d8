#pragma once
// The listening side of the X11 CLIPBOARD selection: a connection of its own
// with a hidden window that hears every owner change (XFixes), a stop that
// another thread can signal (an eventfd), and the reads of what the current
// owner offers: its targets, the bytes of one target (INCR transfers
// included) and the program that owns it. A watcher belongs to the thread
// that opened it; only its stop is shared.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/fd.h"

namespace os {
class Env;
}

namespace os::clipboard {

namespace detail {
class Connection;
class WaylandWatcher;
}

// The end of a watcher's waiting, for another thread.
class WatchStop {
 public:
  static base::Result<std::shared_ptr<WatchStop>> make();
  // Ends the current and every later wait; may be called more than once.
  void signal();
  int fd() const { return fd_.get(); }

 private:
  explicit WatchStop(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The target names the owner answered TARGETS with, in its order.
struct ClipboardOffer {
  std::vector<std::string> targets;
  bool has(std::string_view target) const;
};

// Waiting for an answer to a TARGETS request: 10, 20, 40 and 80 ms between
// five looks, then "clipboard:busy".
inline constexpr int kOpenRetryWaitsMillis[] = {10, 20, 40, 80};
// A target read gives up after this long without progress.
inline constexpr int kReadInactivityMillis = 1000;

// How the clipboard can be watched in the Env's session: the X11 selection,
// a Wayland compositor's data control, or (Wayland without it, as on GNOME)
// only by a window of the program while it has the keyboard focus.
enum class WatchRoad { X11Selection, DataControl, FocusedOnly };
WatchRoad clipboard_watch_road(const os::Env& env);

class ClipboardWatcher {
 public:
  // On the display of the Env's DISPLAY; "clipboard:listener-failed" when
  // the display, the window or XFixes is not there. In a Wayland session
  // (os/session.h), on the Env's Wayland display through data control; where
  // the compositor offers none, through the shell's focused windows
  // (os/clipboard/focused.h), "clipboard:listener-failed" without those.
  static base::Result<std::unique_ptr<ClipboardWatcher>> open(const os::Env& env, std::shared_ptr<WatchStop> stop);
  ~ClipboardWatcher();
  ClipboardWatcher(const ClipboardWatcher&) = delete;
  ClipboardWatcher& operator=(const ClipboardWatcher&) = delete;

  // Waits for the next owner change (true) or the stop (false). Every change
  // is noted in the process's sequence number before it is answered.
  bool wait_for_change();

  // Asks the owner for its targets: "clipboard:busy" when no answer comes in
  // time. No owner, or one that refuses, offers nothing.
  base::Result<ClipboardOffer> open_with_retry();
  // The bytes of one offered target, at most `max_bytes`:
  // "clipboard:too-large" for none or more (an INCR transfer announced larger
  // is never started), "clipboard:read-failed" for a refusal, a malformed
  // answer, a value of another type than the target or a transfer that
  // stalls. Each request has a requestor window of its own.
  base::Result<std::vector<std::uint8_t>> read_target(std::string_view target, std::size_t max_bytes);
  // The file name of the owning client's executable; none when unknown.
  std::optional<std::string> owner_executable();
  // Notes the owner changes that reached this connection so far (after a
  // round trip) and answers the sequence number.
  std::uint32_t sequence_now();

 private:
  ClipboardWatcher() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  // A Wayland session's watcher instead of the X11 one.
  std::unique_ptr<detail::WaylandWatcher> wayland_;
  // A Wayland desktop without data control: what the shell's focused
  // windows hear (os/clipboard/focused.h).
  bool focused_ = false;
};

}  // namespace os::clipboard
