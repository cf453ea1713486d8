#pragma once
// The desktop's file manager, asked over the session bus through the
// org.freedesktop.FileManager1 interface to show items selected in their
// folders, or folders themselves. The file manager is started by the bus when
// it is not running, so it never becomes a child of the caller. Nothing is
// ever opened with a launcher: the call only shows.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {

class Env;

// The file: URI of an absolute path, its bytes percent-encoded where needed
// ("/a b.txt" gives "file:///a%20b.txt"); none for a relative path or one
// holding a NUL.
std::optional<std::string> file_uri(std::string_view path);

// The session bus of `env`: $DBUS_SESSION_BUS_ADDRESS, else the user bus
// socket "bus" in $XDG_RUNTIME_DIR; none when neither is set.
std::optional<std::string> session_bus_address(const Env& env);

enum class FileManagerCall { ShowItems, ShowFolders };

inline constexpr std::chrono::milliseconds kFileManagerCallTimeout{5000};

// Calls ShowItems or ShowFolders with `uris` and an empty start-up id on the
// bus at `bus_address`; a failed connection or call gives the bus's text.
base::Status file_manager_show(std::string_view bus_address, FileManagerCall call, std::span<const std::string> uris,
                               std::chrono::milliseconds timeout = kFileManagerCallTimeout);

}  // namespace os
