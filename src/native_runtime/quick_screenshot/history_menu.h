#pragma once
// The history menu: its record's boot reply, its frame and window, the
// choices it offers, and every way it closes (choice, dismissal, focus loss,
// the readiness watch). Every close empties the record first and hides the
// window afterwards, skipped when a newer menu exists meanwhile.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "native_runtime/quick_screenshot/host.h"
#include "native_runtime/quick_screenshot/state.h"
#include "payload/json_fwd.h"

namespace native_runtime::quick_screenshot {

inline constexpr std::uint32_t kMenuWidth = 304;
inline constexpr std::uint32_t kMenuCreatedHeight = 286;
inline constexpr std::chrono::milliseconds kMenuReadyWatch{5000};
inline constexpr std::chrono::milliseconds kMenuBlurDismissal{600};
inline constexpr std::string_view kHistoryAction = "screenshot-history-action";

// Logical height by kind: "text" 252; "image", "files", "phrase" 214; else 286.
std::uint32_t history_menu_height(std::string_view kind);
// Whether the menu offers the choice (byte for byte).
bool history_menu_offers(const HistoryMenuState& menu, std::string_view choice);

// Reply of "menu-boot": {"context", "menu": null or the record}.
payload::Json history_menu_boot_json(ScreenshotState& state);

// The menu's frame at a point, fitted into the work area (physical pixels).
Rect history_menu_frame(const Rect& work_area, double scale, std::int32_t x, std::int32_t y, std::string_view kind);

// The hidden menu window, made when missing; "screenshot:window-failed".
base::Result<std::shared_ptr<ScreenshotWindow>> ensure_history_menu_window(ScreenshotHost& host);

// Empties the record and queues the hide.
void close_history_menu(ScreenshotState& state, ScreenshotHost& host, bool refocus);
// The queued hide: nothing when a menu is open again; focus back to the
// history window when asked and it is shown.
void hide_history_menu(ScreenshotState& state, ScreenshotHost& host, bool refocus);
// "screenshot:expired" unless the open menu has this token.
base::Status dismiss_history_menu(ScreenshotState& state, ScreenshotHost& host, std::uint64_t token, bool refocus);
// Hands an offered choice of the ready menu to the history page.
base::Status select_history_menu_action(ScreenshotState& state, ScreenshotHost& host, std::uint64_t token,
                                        std::string_view choice);

// Closes the menu of this token when its page has not reported ready after
// 5 s and tells the history page "error".
void start_menu_readiness_watch(ScreenshotHost& host, std::uint64_t token);

// The menu window lost the focus. A press on the menu's own anchor hides the
// window at once and drops the record 600 ms later, so that the anchor's
// toggle request can still close it; anything else closes the menu.
void dismiss_history_menu_on_blur(ScreenshotState& state, ScreenshotHost& host);

// Main-thread part of "menu-ready": marks the menu ready and shows and focuses
// its window; every failure dismisses the menu.
base::Status show_history_menu_task(ScreenshotState& state, ScreenshotHost& host, std::uint64_t token);

// The negation of `current` when the request's "toggle" is true, else false.
bool toggle_from_request(const payload::Json& request, bool current);

}  // namespace native_runtime::quick_screenshot
