#pragma once
// Internal to os/clipboard: the listening side on a Wayland desktop whose
// compositor offers data control (wlroots' zwlr_data_control_manager_v1:
// sway, Hyprland, KDE Plasma), over a connection of its own. The selection's
// offers arrive as events; a read is a pipe the current owner writes into.
// The owning program is not known there.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace os {
class Env;
}

namespace os::clipboard {
class WatchStop;
struct ClipboardOffer;
}  // namespace os::clipboard

namespace os::clipboard::detail {

// Whether the compositor of the Env's Wayland display offers data control.
bool wayland_data_control_offered(const os::Env& env);

class WaylandWatcher {
 public:
  // "clipboard:listener-failed" without a display, a seat or data control.
  static base::Result<std::unique_ptr<WaylandWatcher>> open(const os::Env& env, std::shared_ptr<WatchStop> stop);
  ~WaylandWatcher();
  bool wait_for_change();
  base::Result<ClipboardOffer> offer();
  base::Result<std::vector<std::uint8_t>> read_target(std::string_view target, std::size_t max_bytes);
  std::uint32_t sequence_now();

  struct State;

 private:
  WaylandWatcher() = default;
  std::unique_ptr<State> state_;
};

}  // namespace os::clipboard::detail
