#pragma once
// Webview placement of the auxiliary window families. Each family keeps its
// webview storage in a data folder of its own, and every webview carries the
// label of its window, so per-window rules (capabilities, the label checks of
// commands) always see the calling window.
#include <optional>
#include <string>
#include <string_view>

namespace app::context {

inline constexpr std::string_view kFileSearchWebviewDataFolder = "file-search-webview";
inline constexpr std::string_view kScreenshotWebviewDataFolder = "screenshot-webview";
inline constexpr std::string_view kScreenPickerWebviewDataFolder = "plovarix-screen-picker-webview";

struct WebviewPlacement {
  std::string label;                       // always the window's label
  std::optional<std::string> data_folder;  // none: the shell's shared folder
};

WebviewPlacement webview_placement_for(std::string_view window_label);

}  // namespace app::context
