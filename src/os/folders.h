#pragma once
// The user-dirs.dirs rule behind Env::documents_dir and Env::downloads_dir
// (the folder lookups themselves are on os::Env).
#include <filesystem>
#include <optional>
#include <string_view>

namespace os {

// The value of `key` (for example "XDG_DOCUMENTS_DIR") in the text of a
// user-dirs.dirs file: the last well-formed line wins; "$HOME/..." expands
// against `home`; other values must be absolute. Nothing when absent.
std::optional<std::filesystem::path> parse_user_dirs_entry(std::string_view text, std::string_view key,
                                                           const std::optional<std::filesystem::path>& home);

}  // namespace os
