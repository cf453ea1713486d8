#pragma once
// Which kind of desktop session the program runs in, read once at start from
// the session's own variables: a Wayland compositor or an X server. Every
// facility that differs between the two (capture, clipboard, shortcuts,
// overlays) asks this rather than guessing from what happens to connect.
#include <optional>
#include <string>
#include <string_view>

namespace os {

class Env;

enum class SessionKind { X11, Wayland };

// Wayland when XDG_SESSION_TYPE says "wayland", or when it says nothing of
// X11 and WAYLAND_DISPLAY is set; X11 otherwise (an X11 session with a
// nested compositor's WAYLAND_DISPLAY stays X11).
SessionKind session_kind(const Env& env);
SessionKind session_kind_of(const std::optional<std::string>& session_type,
                            const std::optional<std::string>& wayland_display);

std::string_view session_kind_name(SessionKind kind);  // "x11", "wayland"

}  // namespace os
