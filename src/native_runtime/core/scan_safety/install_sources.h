#pragma once
// Where this system's installed programs are found: the folders under /opt,
// the flatpak app folders of the system and of the user, the snap folders,
// and the working folders (Path=) of the XDG desktop entries.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {
class Env;
}

namespace native_runtime::core::scan_safety {

inline constexpr std::size_t kMaxDesktopEntryBytes = 256 * 1024;
// Like the registry's 8192 subkeys a key: enough for any real machine.
inline constexpr std::size_t kMaxCandidatesPerFolder = 8192;

// The Path= value of a desktop entry's [Desktop Entry] group; none when it
// has none (or an empty one).
std::optional<std::string> desktop_entry_path(std::string_view text);

// The candidates as found, read through the Env; unreadable places add none.
std::vector<std::string> read_install_location_candidates(os::Env& env);

}  // namespace native_runtime::core::scan_safety
