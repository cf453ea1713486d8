#pragma once
// The history window's, shortcut and history-menu actions of the multiplexer
// ("configure", "set-shortcut", "expand", "history-menu", "hide-history",
// "close-history", "prepare-history-menu", "dismiss-history-menu", "menu-*"),
// reached through one interface that their own work fills in.
#include <string_view>

#include "base/result.h"
#include "payload/json_fwd.h"

namespace native_runtime::quick_screenshot {

class ScreenshotState;
class ScreenshotHost;

class HistoryActions {
 public:
  virtual ~HistoryActions() = default;
  virtual base::Result<payload::Json> run(std::string_view action, ScreenshotState& state, ScreenshotHost& host,
                                          std::string_view caller, const payload::Json& request) = 0;
};

}  // namespace native_runtime::quick_screenshot
