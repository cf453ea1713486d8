#pragma once
// Files dragged onto a window from another program: the page hears the drag
// as it enters, moves, drops and leaves, with the files' full paths.
#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr std::string_view kWindowDragDropEvent = "window:drag-drop";

enum class DropPhase { Enter, Over, Drop, Leave };

std::string_view drop_phase_name(DropPhase phase);

// {"type": ..., "paths": [...]}; a path that is not valid UTF-8 cannot be
// named to the page and is left out.
std::string drag_drop_payload(DropPhase phase, const std::vector<std::string>& paths);

}  // namespace shell
