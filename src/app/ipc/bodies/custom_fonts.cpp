// Bodies of the custom fonts: list_custom_fonts, import_custom_font, reset_custom_font.
// None is built yet: each answers "Command NAME is not built yet".
#include "app/ipc/bodies/desktop_services.h"

PLOVARIX_NOT_BUILT_YET("list_custom_fonts", "import_custom_font", "reset_custom_font")

namespace app::ipc::bodies {

base::Result<std::vector<CustomFont>> list_custom_fonts() { return not_built("list_custom_fonts"); }

base::Result<CustomFont> import_custom_font(const std::string&, const std::string&) {
  return not_built("import_custom_font");
}

base::Status reset_custom_font(const std::string&) { return not_built("reset_custom_font"); }

}  // namespace app::ipc::bodies
