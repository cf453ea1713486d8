#pragma once
// The owning side of the X11 CLIPBOARD selection. On X11 a copied content
// lives only as long as a client serves it, so one long-lived thread,
// "clipboard-owner", with a connection and a hidden window of its own, holds
// what this program put on the clipboard and answers every request for it:
// TARGETS, TIMESTAMP, MULTIPLE and each offered target, large ones through
// INCR. Losing the selection to another client drops the content. At exit
// the content can be handed to a running clipboard manager.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace os {
class Env;
}

namespace os::clipboard {

namespace detail {
class WaylandOwner;
}

struct OfferedTarget {
  std::string name;  // the target atom's name; its data is of that type, in 8-bit items
  std::vector<std::uint8_t> bytes;
};

struct ClipboardOwnerOptions {
  // Waits this long before each answer (test fixtures that play a slow owner).
  std::chrono::milliseconds reply_delay{0};
  // Thread name; fixtures of the tests use their own.
  std::string thread_name = "clipboard-owner";
  // Called on the owner thread after each answer with the target's name
  // (test fixtures that wait until a reader has had the content).
  std::function<void(const std::string& target)> after_answer;
  // An INCR transfer whose requestor does nothing for this long is dropped
  // (test fixtures that play an owner who never gives up use a long one).
  std::chrono::milliseconds transfer_idle{5000};
};

inline constexpr std::string_view kSaveTargetsName = "SAVE_TARGETS";

class ClipboardOwner {
 public:
  explicit ClipboardOwner(const os::Env& env, ClipboardOwnerOptions options = {});
  ~ClipboardOwner();
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  // Takes the CLIPBOARD with these targets; the ownership is confirmed with
  // the same waits as the reading side's retries. "clipboard:listener-failed"
  // when the thread or its connection cannot start, "clipboard:busy" when
  // the selection cannot be taken. `hand_over_at_exit` false keeps the
  // content from a clipboard manager. `wipe_on_release`: the bytes (the given
  // ones at once, the owner's copy once the content is lost or replaced) are
  // zeroed before their memory is freed.
  base::Status own(std::vector<OfferedTarget> targets, bool hand_over_at_exit, bool wipe_on_release = false);

  // Whether the content of the last own() still holds the selection.
  bool owns();

  // Asks a running clipboard manager to keep the content that this program
  // still owns and allows to be handed over, serving its requests for at
  // most `timeout`. Nothing happens without a manager or a content.
  void hand_over(std::chrono::milliseconds timeout);

  // Ends the thread; the content goes with it.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  // A Wayland session's owner instead of the X11 one (os/session.h), and
  // whether its compositor offers data control (else the shell's focused
  // window owns the content, os/clipboard/focused.h).
  std::unique_ptr<detail::WaylandOwner> wayland_;
  bool data_control_ = false;
};

}  // namespace os::clipboard
