#pragma once
// Showing a found file in the user's file manager: the file selected in its
// folder, or a folder itself, after checking the path. The file manager is
// asked over the session bus of the Env (os/file_manager.h); nothing is
// opened or started here.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::file_search {

inline constexpr std::size_t kMaxRevealPathUnits = 32766;

// The file: URI the file manager is given for a path: "file-search:invalid-path"
// for a relative path, one of more than 32766 UTF-16 units, or one holding a
// NUL; "file-search:explorer" when no URI can be made of it.
base::Result<std::string> reveal_item_uri(std::string_view path);

// Shows `folder` with `item` selected (ShowItems with the item's URI), or the
// folder alone without an item (ShowFolders). Errors: those of
// reveal_item_uri; "file-search:explorer" when there is no session bus or the
// call fails.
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

}  // namespace native_runtime::file_search
