#pragma once
// The path gate: every write at a place the front end chose passes it before
// anything is created. A path is allowed when it, or its nearest existing
// ancestor, resolves inside Documents, Downloads, the temporary folder or the
// output root. Whatever root holds it, a write is refused where it could make
// code run as the user or change what the program's services keep: the hidden
// entries right below the home folder, the folders of $PATH, the session's
// autostart, desktop-entry, systemd and D-Bus folders, the executable's folder
// and the install folder named by "install_config.json" beside the
// executable, the protection key's folder, and the program's own data folders
// (settings, indexes, the clipboard store, keys, runtimes, models), which only
// its services write.
// Everything is looked up afresh on each call: the folders through the Env,
// the path itself on the real file system, where its links are.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::core::data_folder {

inline constexpr std::string_view kInstallConfigFileName = "install_config.json";

// Success, or "Invalid path", "Invalid path: No existing ancestor",
// "Cannot find Documents folder", "Cannot find Download folder",
// "Cannot find AppData folder", "Path outside allowed directories".
base::Status ensure_path_allowed(os::Env& env, std::string_view path);

// The gate, answering where the path will land (links in the existing part
// resolved, the missing tail applied), for writers that must not follow a
// link the gate did not look at.
base::Result<std::filesystem::path> ensure_path_allowed_resolved(os::Env& env, std::string_view path);

// Whether a file about to be created at `path` is one the gate refuses for
// writes whatever folder holds it (the program's own files among them).
bool is_protected_write_target(os::Env& env, const std::filesystem::path& path);

// Whether `path` (its links resolved) lies in one of the hidden entries right
// below the home folder (~/.ssh, ~/.gnupg, ~/.config ...).
bool is_in_hidden_home_folder(os::Env& env, const std::filesystem::path& path);

// The install folder from "install_config.json" in `executable_dir`: its
// "installPath" string, canonical when it resolves. None when the file is
// missing or unreadable, when the key is not a string, or when the folder is
// a filesystem root or the home folder.
std::optional<std::filesystem::path> read_install_folder(os::Env& env, const std::filesystem::path& executable_dir);

}  // namespace native_runtime::core::data_folder
