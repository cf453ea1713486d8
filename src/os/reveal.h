#pragma once
// Showing a file in the user's file manager: the file selected in its
// folder, or a folder itself, after checking the path. File search shows
// found files this way, and the other tools their results. The file manager is
// asked over the session bus of the Env (os/file_manager.h); where none
// answers there, the folder is opened with the desktop's handler for folders.
// A file's own program is never started.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {

class Env;

inline constexpr std::size_t kMaxRevealPathUnits = 32766;

// The file: URI the file manager is given for a path: "file-search:invalid-path"
// for a relative path, one of more than 32766 UTF-16 units, or one holding a
// NUL; "file-search:explorer" when no URI can be made of it.
base::Result<std::string> reveal_item_uri(std::string_view path);

// Shows `folder` with `item` selected (ShowItems with the item's URI), or the
// folder alone without an item (ShowFolders). Without a session bus, or when
// no file manager answers on it, `folder` is opened with the desktop's
// default handler for folders instead. Errors: those of reveal_item_uri;
// "file-search:explorer" when the file manager refuses the call, or when
// neither it nor a folder handler can show the folder.
base::Status reveal_path_select(os::Env& env, std::string_view folder, std::optional<std::string_view> item);

// Checks that `path` names an existing entry that is not a real folder (a
// symbolic link to a folder counts as a file) and shows it selected in its
// folder. "file-search:invalid-path" for a relative path (before any file
// access) or one without a parent, "file-search:unavailable" when it cannot be
// read, "file-search:not-file" for a real folder, then reveal_path_select's.
base::Status require_existing_file(os::Env& env, std::string_view path);

// Checks that `path` names an existing folder (links followed) and shows it.
// "file-search:invalid-path", "file-search:unavailable",
// "file-search:not-directory", then reveal_path_select's.
base::Status require_existing_directory(os::Env& env, std::string_view path);

// What other tools call to show a file selected in its folder, or to open a
// folder: the two checks above.
inline base::Status reveal_file_in_folder(os::Env& env, std::string_view path) {
  return require_existing_file(env, path);
}
inline base::Status open_folder_in_explorer(os::Env& env, std::string_view path) {
  return require_existing_directory(env, path);
}

}  // namespace os
