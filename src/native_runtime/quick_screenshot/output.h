#pragma once
// Shot outputs: copy, save, pin, confirm and text recognition of a picture,
// one at a time in the whole program. From the capture window the picture is
// the region the page sends; from a viewer it is the viewer's own.
#include <string_view>

#include "base/result.h"
#include "native_runtime/quick_screenshot/host.h"
#include "native_runtime/quick_screenshot/state.h"
#include "payload/json_fwd.h"

namespace native_runtime::quick_screenshot {

enum class ShotAction { Copy, Save, Pin, Confirm, Ocr };

inline constexpr std::string_view kClipboardHistoryChanged = "clipboard-history-changed";
inline constexpr std::string_view kHistoryWorkerFailed = "clipboard:worker-failed";

// "PlovArix_<ms>.jpg" for the format "jpg" exactly, ".png" for every other.
std::string saved_file_name(std::uint64_t millis, bool jpeg);

// `from_capture`: the caller is "screenshot-capture" (else a viewer).
base::Result<payload::Json> run_shot_output(ScreenshotState& state, ScreenshotHost& host, std::string_view caller,
                                            bool from_capture, ShotAction action, const payload::Json& request);

}  // namespace native_runtime::quick_screenshot
