#pragma once
// "expand": switches the history bubble between its collapsed and expanded
// frames; a drag while expanded moves the collapsed frame with it.
#include "base/result.h"
#include "native_runtime/quick_screenshot/host.h"
#include "native_runtime/quick_screenshot/state.h"
#include "payload/json_fwd.h"

namespace native_runtime::quick_screenshot {

// {"height", "origin": {"x", "y"}, "width"}: logical pixels of the new frame
// and the bubble's place inside it.
base::Result<payload::Json> expand_history_window(ScreenshotState& state, ScreenshotHost& host,
                                                  std::string_view caller, const payload::Json& request);

}  // namespace native_runtime::quick_screenshot
