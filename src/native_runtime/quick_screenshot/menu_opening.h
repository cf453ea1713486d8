#pragma once
// "history-menu": opens the history menu at an anchor of the history page,
// or, for the general menu's own toggle, closes it.
#include "base/result.h"
#include "native_runtime/quick_screenshot/host.h"
#include "native_runtime/quick_screenshot/state.h"
#include "payload/json_fwd.h"

namespace native_runtime::quick_screenshot {

inline constexpr std::string_view kMenuOpened = "screenshot-menu-opened";
inline constexpr double kDefaultAnchorSide = 32;
inline constexpr double kMaxAnchorSide = 96;

// Truncates towards zero, saturating; not a number gives 0.
std::int32_t truncate_signed(double value);
std::uint32_t truncate_unsigned(double value);

base::Status open_history_menu(ScreenshotState& state, ScreenshotHost& host, std::string_view caller,
                               const payload::Json& request);

}  // namespace native_runtime::quick_screenshot
