/*
 * Turns a drag phase and its file paths into the JSON text for the page.
 */
#include "shell/file_drop.h"

#include "base/utf8.h"
#include "payload/json.h"

namespace shell {

std::string_view drop_phase_name(DropPhase phase) {
  switch (phase) {
    case DropPhase::Enter: return "enter";
    case DropPhase::Over: return "over";
    case DropPhase::Drop: return "drop";
    case DropPhase::Leave: return "leave";
  }
  return "leave";
}

std::string drag_drop_payload(DropPhase phase, const std::vector<std::string>& paths) {
  // Made an array up front, so a drag with no usable path still sends [].
  payload::Json named = payload::Json::array();
  for (const auto& path : paths) {
    // Empty paths are dropped too: "/a", "", "/b" becomes ["/a","/b"].
    if (!path.empty() && base::is_valid_utf8(path)) named.push_back(path);
  }
  return payload::Json{{"type", drop_phase_name(phase)}, {"paths", std::move(named)}}.dump();
}

}  // namespace shell
