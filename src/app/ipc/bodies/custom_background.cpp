// Bodies of the custom backgrounds: clear_custom_background, import_custom_background, get_custom_background_media_url,
// log_custom_background_event. Not built yet (each answers "Command NAME is not built yet"): clear_custom_background,
// import_custom_background, get_custom_background_media_url.
#include <string_view>

#include "app/ipc/bodies/desktop_services.h"
#include "base/log.h"

PLOVARIX_NOT_BUILT_YET("clear_custom_background", "import_custom_background", "get_custom_background_media_url")

namespace app::ipc::bodies {

base::Status clear_custom_background(shell::AppHandle&) { return not_built("clear_custom_background"); }

base::Result<CustomBackgroundImport> import_custom_background(shell::AppHandle&, const std::string&,
                                                              const std::optional<std::string>&) {
  return not_built("import_custom_background");
}

base::Result<std::optional<std::string>> get_custom_background_media_url(shell::AppHandle&, const std::string&) {
  return not_built("get_custom_background_media_url");
}

// Only a fixed word reaches the log; the page's own text never does.
base::Status log_custom_background_event(const std::string& event) {
  const std::string_view head = std::string_view(event).substr(0, event.find(':'));
  const std::string_view word = head == "media-error" || head == "resolve-failed" ? head : "unknown";
  base::log::info("plovarix_desktop_lib::native_runtime::core_runtime::background",
                  "Custom background event: " + std::string(word));
  return {};
}

}  // namespace app::ipc::bodies
