/*
 * Maps a window label to the storage folder of its webview: the file search windows share one, the
 * screenshot windows another, the colour picker has its own, and other labels get none.
 */
#include "app/context/webviews.h"

namespace app::context {

WebviewPlacement webview_placement_for(std::string_view window_label) {
  WebviewPlacement placement{std::string(window_label), std::nullopt};
  if (window_label == "file-search-bar" || window_label == "file-search-results" ||
      window_label == "file-search-menu") {
    placement.data_folder = std::string(kFileSearchWebviewDataFolder);
  } else if (window_label == "screenshot-capture" || window_label == "screenshot-history" ||
             window_label == "screenshot-history-menu" || window_label.starts_with("screenshot-viewer-")) {
    // Viewers match by prefix, so "screenshot-viewer-3" lands here too.
    placement.data_folder = std::string(kScreenshotWebviewDataFolder);
  } else if (window_label == "color-picker-overlay") {
    placement.data_folder = std::string(kScreenPickerWebviewDataFolder);
  }
  return placement;
}

}  // namespace app::context
