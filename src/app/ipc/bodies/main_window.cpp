// Bodies of the main window's corner radius and hiding: set_window_corner_radius, hide_main_window.
// Also the managed state WindowCornerRadiusState, created empty.
// None is built yet: each answers "Command NAME is not built yet".
#include "app/ipc/bodies/desktop_services.h"

PLOVARIX_NOT_BUILT_YET("set_window_corner_radius", "hide_main_window")

namespace native_runtime::core_runtime::picker {
// Stand-in until its service lands.
struct WindowCornerRadiusState {};
}  // namespace native_runtime::core_runtime::picker

namespace app::ipc::bodies {

std::shared_ptr<::native_runtime::core_runtime::picker::WindowCornerRadiusState> make_window_corner_radius_state() {
  return std::make_shared<::native_runtime::core_runtime::picker::WindowCornerRadiusState>();
}

base::Status set_window_corner_radius(const CallingWindow&, std::uint32_t, const std::optional<bool>&,
                                      ::native_runtime::core_runtime::picker::WindowCornerRadiusState&) {
  return not_built("set_window_corner_radius");
}

base::Status hide_main_window(const CallingWindow&) { return not_built("hide_main_window"); }

}  // namespace app::ipc::bodies
