#pragma once
// The clipboard of a Wayland desktop that offers programs no data control
// (GNOME): only a window that has the keyboard focus hears the selection and
// may read or set it, so the shell, which owns the windows, reads and writes
// it for the clipboard layer through this interface, and tells of every
// change it hears. While no window of the program is focused nothing is heard.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/clipboard/owner.h"

namespace os::clipboard {

class FocusedClipboard {
 public:
  virtual ~FocusedClipboard() = default;
  // The types the selection offers now; none when it cannot be asked.
  virtual std::optional<std::vector<std::string>> types() = 0;
  // One type's bytes, at most `max_bytes` ("clipboard:too-large" beyond,
  // "clipboard:read-failed" for a refusal or no answer in time).
  virtual base::Result<std::vector<std::uint8_t>> read(std::string_view type, std::size_t max_bytes) = 0;
  // Puts `targets` on the clipboard; "clipboard:busy" when the desktop refuses.
  virtual base::Status own(std::vector<OfferedTarget> targets) = 0;
  // Whether the content of the last own() is still the clipboard's.
  virtual bool owns() = 0;
};

// Set by the shell at start on such a desktop; none elsewhere.
void install_focused_clipboard(std::shared_ptr<FocusedClipboard> clipboard);
std::shared_ptr<FocusedClipboard> focused_clipboard();

// The shell heard the selection change.
void note_focused_clipboard_change();

// Internal to os/clipboard: the descriptor that becomes readable with each
// change heard (an eventfd; drained by the reader).
int focused_change_fd();

}  // namespace os::clipboard
