// Body of desktop_session_facilities: what the session lets the program do.
#include "app/ipc/bodies/desktop_services.h"
#include "os/capture/wayland_screen.h"
#include "os/clipboard/watcher.h"
#include "os/env.h"
#include "os/portal/portal.h"
#include "os/session.h"

namespace app::ipc::bodies {
namespace {

// A command line as a desktop's keyboard settings take it: the path quoted
// when it holds anything but plain characters.
std::string command_line(const std::string& program, std::string_view action) {
  // An empty program is not plain either, so it becomes '' and still holds its place as the first
  // word of the command line.
  const bool plain = !program.empty() && program.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                   "0123456789/._-+") == std::string::npos;
  std::string quoted = program;
  if (!plain) {
    quoted = "'";
    // A single quote cannot be escaped inside single quotes, so each one closes the quoting, adds
    // an escaped quote and opens it again: /opt/it's becomes '/opt/it'\''s'.
    for (char c : program) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
  }
  return quoted + " " + std::string(action);
}

// False both when the session bus cannot be opened and when no version can be read for the
// interface. Each call opens its own connection.
bool portal_offers(const os::Env& env, std::string_view interface) {
  auto bus = os::portal::SessionBus::open(env);
  return bus && os::portal::interface_version(*bus, interface).has_value();
}

}  // namespace

base::Result<DesktopSessionFacilities> desktop_session_facilities(os::Env& env) {
  DesktopSessionFacilities out;
  const bool wayland = os::session_kind(env) == os::SessionKind::Wayland;
  out.session = std::string(os::session_kind_name(os::session_kind(env)));
  out.desktop = env.variable("XDG_CURRENT_DESKTOP").value_or("");
  // Every session kind other than Wayland takes this branch and reports the X11 roads without
  // probing anything.
  if (!wayland) {
    out.screen_capture = "x11";
    out.clipboard = "x11";
    out.global_shortcuts = "x11";
  } else {
    auto layout = os::capture::wayland_screen_layout(env);
    // The portal is asked only when the layout cannot be read or lacks screencopy, so "none" means
    // that both roads failed.
    if (layout && layout->screencopy) {
      out.screen_capture = "screencopy";
    } else {
      out.screen_capture = portal_offers(env, "org.freedesktop.portal.Screenshot") ? "portal" : "none";
    }
    out.clipboard =
        os::clipboard::clipboard_watch_road(env) == os::clipboard::WatchRoad::DataControl ? "data-control" : "focused";
    // Without the portal the answer falls back to "command-line", where the user binds the
    // commands built below in the desktop's own settings.
    out.global_shortcuts =
        portal_offers(env, "org.freedesktop.portal.GlobalShortcuts") ? "portal" : "command-line";
  }
  auto exe = env.executable_path();
  // When the executable's path is unknown, the bare program name is used, which then has to be
  // found through the search path.
  const std::string program = exe ? exe->string() : std::string("plovarix-desktop");
  out.capture_command = command_line(program, "--capture");
  out.clipboard_command = command_line(program, "--clipboard");
  out.search_command = command_line(program, "--search");
  return out;
}

}  // namespace app::ipc::bodies
