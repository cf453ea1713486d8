#pragma once
// A still of the screen from the desktop portal (org.freedesktop.portal.
// Screenshot) on the session bus: the road on Wayland desktops whose
// compositor keeps its pixels to itself (GNOME, KDE). The desktop may first
// ask the user, in its own dialog, whether this program may take one.
// Blocking: the answer may wait for the user.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace os {
class Env;
}

namespace os::capture {

enum class PortalError {
  NoPortal,   // no session bus, or no portal with a Screenshot interface on it
  Refused,    // the user or the desktop said no
  Failed,     // no answer in time, or no readable picture
};

inline constexpr std::chrono::seconds kPortalAnswerTimeout{120};

// The picture file's bytes as the portal wrote them (PNG on every desktop
// seen so far); the caller decodes and checks them.
std::expected<std::vector<std::uint8_t>, PortalError> portal_screenshot(
    const Env& env, std::chrono::milliseconds timeout = kPortalAnswerTimeout);

}  // namespace os::capture
