#pragma once
// Bodies of the commands of quick screenshot. The command wrappers read the
// arguments and call these; each returns its answer or an error text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/argument_records.h"
#include "app/ipc/body_types.h"
#include "base/result.h"
#include "payload/json.h"
#include "payload/record.h"

namespace native_runtime::quick_screenshot {
class ScreenshotState;
}
namespace app::services {
struct DesktopServices;
}

namespace app::ipc::bodies {

// Managed states, created empty at start-up.
std::shared_ptr<::native_runtime::quick_screenshot::ScreenshotState> make_screenshot_state();

base::Result<payload::Json> quick_screenshot(shell::AppHandle& app, const CallingWindow& window,
                                             const payload::Json& request);
base::Result<BinaryAnswer> quick_screenshot_image(shell::AppHandle& app, const CallingWindow& window,
                                                  std::uint64_t session);
// A clipboard-history image as a new viewer window (the clipboard history's
// "pin" request hands its entry's PNG bytes here).
base::Status pin_clipboard_image(shell::AppHandle& app, std::vector<std::uint8_t> png);
// The capture shortcut's start-up (and switching global shortcuts on), and
// its removal when they go off.
void init_capture_shortcut(shell::AppHandle& app);
// The "--capture" of a later launch: the capture flow, as the shortcut runs it.
void start_capture_from_command_line(shell::AppHandle& app);
base::Status remove_capture_shortcut(shell::AppHandle& app);
// Ends whatever capture is open (text recognition's model manager does).
void finish_open_screenshot_capture(shell::AppHandle& app);
// "screenshot:expired" unless the object's "session" names the open capture.
base::Status verify_screenshot_session(shell::AppHandle& app, const payload::Json& request);
// Wires the capture shortcut's start-up and the destroyed hook of every window.
void install_quick_screenshot_services(::app::services::DesktopServices& services);

}  // namespace app::ipc::bodies
