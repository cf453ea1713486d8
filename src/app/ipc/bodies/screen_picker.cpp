// Bodies of the screen colour picker and its shortcut: open_screen_color_picker, close_screen_color_picker,
// screen_color_sample, screen_picker_bounds, get_screen_picker_shortcut, set_screen_picker_shortcut. Also the managed
// state ScreenPickerShortcutState, created empty. None is built yet: each answers "Command NAME is not built yet".
#include "app/ipc/bodies/desktop_services.h"

PLOVARIX_NOT_BUILT_YET("open_screen_color_picker", "close_screen_color_picker", "screen_color_sample",
                       "screen_picker_bounds", "get_screen_picker_shortcut", "set_screen_picker_shortcut")

namespace native_runtime::core_runtime::picker {
// Stand-in until its service lands.
struct ScreenPickerShortcutState {};
}  // namespace native_runtime::core_runtime::picker

namespace app::ipc::bodies {

std::shared_ptr<::native_runtime::core_runtime::picker::ScreenPickerShortcutState> make_screen_picker_shortcut_state() {
  return std::make_shared<::native_runtime::core_runtime::picker::ScreenPickerShortcutState>();
}

base::Status open_screen_color_picker(shell::AppHandle&) { return not_built("open_screen_color_picker"); }

base::Status close_screen_color_picker(shell::AppHandle&) { return not_built("close_screen_color_picker"); }

base::Result<ScreenColorSample> screen_color_sample(std::int32_t, std::int32_t) {
  return not_built("screen_color_sample");
}

base::Result<ScreenBounds> screen_picker_bounds() { return not_built("screen_picker_bounds"); }

base::Result<ScreenPickerShortcutStatus> get_screen_picker_shortcut(shell::AppHandle&) {
  return not_built("get_screen_picker_shortcut");
}

base::Result<ScreenPickerShortcutStatus> set_screen_picker_shortcut(shell::AppHandle&,
                                                                    const std::optional<std::string>&,
                                                                    const std::optional<bool>&) {
  return not_built("set_screen_picker_shortcut");
}

}  // namespace app::ipc::bodies
