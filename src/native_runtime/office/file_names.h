#pragma once
// The parts of a name the office tools go by: its stem and extension, split
// the way file names are usually split (the last dot; a name whose only dot
// leads it has no extension), and the device names no file may take. Pure
// functions over bytes: nothing here touches the disk.
#include <optional>
#include <string_view>

namespace native_runtime::office {

// The name split at its last dot. "deck.pptx" gives "deck" and "pptx",
// ".pptx" gives ".pptx" and no extension, "deck." gives "deck" and "".
struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};
NameParts split_file_name(std::string_view name);

// The extension of the path's last component; none when it has none.
std::optional<std::string_view> path_extension(std::string_view path);

// Whether a name's stem is one the system keeps for devices (CON, PRN, AUX,
// NUL, COM1 to COM9, LPT1 to LPT9, ASCII case ignored), which no file the
// tools make or accept may be called.
bool is_device_name(std::string_view stem);

}  // namespace native_runtime::office
