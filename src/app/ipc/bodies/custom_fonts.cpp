// Bodies of the custom fonts: list_custom_fonts, import_custom_font, reset_custom_font.
#include "native_runtime/core/custom_fonts/custom_fonts.h"

#include "app/ipc/bodies/desktop_services.h"

namespace app::ipc::bodies {

namespace cf = ::native_runtime::core::custom_fonts;

// Listing changes nothing and takes no window, so it has no main-window check, unlike the two
// commands below.
base::Result<std::vector<CustomFont>> list_custom_fonts(os::Env& env) { return cf::list_custom_fonts(env); }

base::Result<CustomFont> import_custom_font(os::Env& env, const CallingWindow& window, const std::string& slot,
                                            const std::string& source_path) {
  // Checked before the slot and the path are looked at, so another window gets the same refusal
  // whatever it passes.
  if (!is_main_window(window)) return forbidden();
  return cf::import_custom_font(env, slot, source_path);
}

base::Status reset_custom_font(os::Env& env, const CallingWindow& window, const std::string& slot) {
  if (!is_main_window(window)) return forbidden();
  return cf::reset_custom_font(env, slot);
}

}  // namespace app::ipc::bodies
