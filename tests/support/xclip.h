#pragma once
// The clipboard as an outside program sees it, through xclip on a display.
#include <string>
#include <string_view>

#include "base/result.h"

namespace test_support {

// Copies `text` to the CLIPBOARD with xclip, which goes on serving it from a
// forked child; returns once the copy is offered.
base::Status xclip_copy(const std::string& display, std::string_view text);

// What the CLIPBOARD offers as `target` ("TARGETS" lists the targets, one a
// line); the error is xclip's message.
base::Result<std::string> xclip_paste(const std::string& display, std::string_view target);

}  // namespace test_support
