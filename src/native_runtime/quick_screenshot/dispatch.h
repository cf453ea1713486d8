#pragma once
// Body of the `quick_screenshot` command: one request whose "action" picks
// the operation, admitted by the class of the calling window. The caller's
// label is the window the shell bound the sending webview to, never a value
// of the request.
#include <string_view>

#include "base/result.h"
#include "native_runtime/quick_screenshot/host.h"
#include "native_runtime/quick_screenshot/state.h"
#include "payload/json_fwd.h"

namespace native_runtime::quick_screenshot {

inline constexpr std::size_t kMaxContextBytes = 4096;
inline constexpr std::string_view kContextChanged = "screenshot-context-changed";
inline constexpr std::string_view kNavigateEvent = "screenshot-navigate";

base::Result<payload::Json> quick_screenshot(ScreenshotState& state, ScreenshotHost& host, std::string_view caller,
                                             const payload::Json& request);

}  // namespace native_runtime::quick_screenshot
