/*
 * Chooses between Wayland and X11 from two environment variables; session_kind reads them and
 * session_kind_of decides from the values alone.
 */
#include "os/session.h"

#include "os/env.h"

namespace os {

SessionKind session_kind_of(const std::optional<std::string>& session_type,
                            const std::optional<std::string>& wayland_display) {
  if (session_type && *session_type == "wayland") return SessionKind::Wayland;
  if (session_type && *session_type == "x11") return SessionKind::X11;
  // Reached when the type is unset or another one, such as "tty"; an empty WAYLAND_DISPLAY counts
  // as unset.
  if (wayland_display && !wayland_display->empty()) return SessionKind::Wayland;
  return SessionKind::X11;
}

SessionKind session_kind(const Env& env) {
  return session_kind_of(env.variable("XDG_SESSION_TYPE"), env.variable("WAYLAND_DISPLAY"));
}

std::string_view session_kind_name(SessionKind kind) { return kind == SessionKind::Wayland ? "wayland" : "x11"; }

}  // namespace os
