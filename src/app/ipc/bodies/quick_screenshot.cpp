// Bodies of quick screenshot, and its managed state, created empty.
#include "app/ipc/bodies/quick_screenshot.h"

PLOVARIX_NOT_BUILT_YET("quick_screenshot", "quick_screenshot_image")

namespace native_runtime::quick_screenshot {
// Stand-in until its service lands.
struct ScreenshotState {};
}  // namespace native_runtime::quick_screenshot

namespace app::ipc::bodies {

std::shared_ptr<::native_runtime::quick_screenshot::ScreenshotState> make_screenshot_state() {
  return std::make_shared<::native_runtime::quick_screenshot::ScreenshotState>();
}

base::Result<payload::Json> quick_screenshot(shell::AppHandle&, const CallingWindow&, const payload::Json&) {
  return not_built("quick_screenshot");
}

base::Result<BinaryAnswer> quick_screenshot_image(shell::AppHandle&, const CallingWindow&, std::uint64_t) {
  return not_built("quick_screenshot_image");
}

}  // namespace app::ipc::bodies
