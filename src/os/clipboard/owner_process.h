#pragma once
// Internal to os/clipboard: which program owns a window of the display.
#include <optional>
#include <string>

#include "os/clipboard/connection.h"

namespace os::clipboard::detail {

// The file name of the executable of the client that made `window`: the
// process id from X-Resource, else the window's _NET_WM_PID, then the
// process's exe link. A client that forked and left its connection to the
// child (xclip, xsel) is found through the connection the child holds.
std::optional<std::string> window_owner_executable(Connection& connection, Window window);

// The last component of /proc/<pid>/exe (" (deleted)" dropped); none when
// the process is gone or not ours to read.
std::optional<std::string> executable_name_of_process(int pid);

}  // namespace os::clipboard::detail
