#pragma once
// Where the program keeps and finds things, mapped onto XDG folders. Nothing
// is cached: every call reads the environment as it is now.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace os {

// $HOME when set to an absolute path.
std::optional<std::filesystem::path> home_dir();
// Roaming application data: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> roaming_app_data_dir();
// Local application data: $XDG_STATE_HOME, else ~/.local/state.
std::optional<std::filesystem::path> local_app_data_dir();
// $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> config_home_dir();
// Machine-wide program data: $PLOVARIX_PROGRAM_DATA_DIR, else /var/lib.
std::filesystem::path program_data_dir();
// XDG_DOCUMENTS_DIR / XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Documents, ~/Downloads.
std::optional<std::filesystem::path> documents_dir();
std::optional<std::filesystem::path> downloads_dir();
// $TMPDIR, else /tmp.
std::filesystem::path temp_dir();
// The running executable and its folder, from /proc/self/exe.
base::Result<std::filesystem::path> executable_path();
base::Result<std::filesystem::path> executable_dir();

// The value of `key` (for example "XDG_DOCUMENTS_DIR") in the text of a
// user-dirs.dirs file: the last well-formed line wins; "$HOME/..." expands
// against `home`; other values must be absolute. Nothing when absent.
std::optional<std::filesystem::path> parse_user_dirs_entry(std::string_view text, std::string_view key,
                                                           const std::optional<std::filesystem::path>& home);

}  // namespace os
