#pragma once
// The desktop's file manager, asked over the session bus through the
// org.freedesktop.FileManager1 interface to show items selected in their
// folders, or folders themselves. The file manager is started by the bus when
// it is not running, so it never becomes a child of the caller. Where no file
// manager answers there, a folder can be opened with the desktop's default
// handler for folders instead. Nothing else is ever opened: only folders are
// shown.
#include <chrono>
#include <expected>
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

struct FileManagerError {
  // No file manager answered: the bus could not be reached, nobody owns the
  // name and the bus could not start anybody for it, its owner offers no
  // such call, or the call timed out. Otherwise the file manager refused.
  bool unanswered = false;
  std::string text;  // the bus's text
};
using FileManagerStatus = std::expected<void, FileManagerError>;

// Calls ShowItems or ShowFolders with `uris` and an empty start-up id on the
// bus at `bus_address`.
FileManagerStatus file_manager_show(std::string_view bus_address, FileManagerCall call,
                                    std::span<const std::string> uris,
                                    std::chrono::milliseconds timeout = kFileManagerCallTimeout);

// Opens the folder `uri` (a file: URI of an existing folder) with the
// application the desktop chose for folders (inode/directory), as the
// desktop's own settings name it (mimeapps.list and the installed desktop
// entries, in the process's XDG folders); the program is started from its
// desktop entry's argument list, never through a shell, in a session of its
// own. The launcher's text when there is none or it cannot start.
base::Status open_folder_with_default_handler(std::string_view uri);

inline constexpr std::string_view kCannotOpenTrash = "Could not open the Trash";

// Shows the Trash: trash:/// through the file manager on `env`'s session
// bus; where that fails, the home trash's folder of files (made when the
// Trash was never used) with the default handler for folders. Fails with
// kCannotOpenTrash when neither opens it.
base::Status show_trash(Env& env);

}  // namespace os
