#pragma once
// The polkit action that lets pkexec start the program as root with its
// display (the system tools' elevated relaunch): pkexec keeps DISPLAY and
// XAUTHORITY only for a program whose action allows a graphical program at
// its path. The installation, which runs as root anyway, writes the action
// for the running executable beside the service files; it goes with the
// last installation.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace os {
class Env;
}

namespace native_runtime::file_search::accelerator {

inline constexpr std::string_view kDefaultPolkitActionsFolder = "/usr/share/polkit-1/actions";
inline constexpr std::string_view kRelaunchActionPrefix = "com.plovarix.desktop.elevated-relaunch-";

// kRelaunchActionPrefix + the first 16 hex digits of the path's SHA-256: one
// action for each installed copy of the program.
std::string relaunch_action_id(std::string_view executable);
// The action's policy file text; none for a path that is not absolute or
// holds a control character.
std::optional<std::string> relaunch_action_text(std::string_view executable);

// Written through a temporary sibling and a rename (0644); removed.
void write_relaunch_action(os::Env& env, const std::filesystem::path& folder);
void remove_relaunch_action(os::Env& env, const std::filesystem::path& folder);

}  // namespace native_runtime::file_search::accelerator
