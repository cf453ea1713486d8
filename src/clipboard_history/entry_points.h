#pragma once
// What the rest of the program calls of clipboard history: the tray toggle,
// the resume at start-up, the two halves of the exit, the restart of an
// unreadable store and quick screenshot's hand-over of a shot.
#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "clipboard_history/history_service.h"

namespace clipboard_history {

// The program's own name when its executable cannot be found.
inline constexpr std::string_view kOwnExecutableFallback = "plovarix-desktop.exe";

// Sets aside a store that does not open for a key reason, then opens a new
// one: "clipboard:restart-unavailable" while a service exists or for a store
// that is not unreadable.
base::Result<ClipboardStatus> restart_clipboard_service(ClipboardHistoryState& state);

// Stores a shot as an image entry, only while recording is off (while on,
// its clipboard copy is recorded instead); success without storing when
// images are off or the program itself is an excluded application.
base::Status record_screenshot_in_history(ClipboardHistoryState& state, std::vector<std::uint8_t> png,
                                          std::uint32_t width, std::uint32_t height);

// Queues a toggle of recording on the blocking pool; the tray item then
// shows the real state.
void spawn_clipboard_toggle(ClipboardHistoryState& state);
void toggle_clipboard_recording(ClipboardHistoryState& state);

// Queues the resume job when "resume.json" holds exactly "true"; the job
// starts recording when the stored settings ask for it.
void resume_clipboard_recording(ClipboardHistoryState& state);
void resume_clipboard_service(ClipboardHistoryState& state);

// An exit request: proceed (the stop is done), hold (a stop is under way)
// or hold and start the stop (the first request).
enum class ExitStep { Proceed, Hold, HoldAndStop };
ExitStep begin_clipboard_history_shutdown(ClipboardHistoryState& state);
// The stop itself (blocking): ends the listener and "clipboard-storage",
// writes the resume file and hands our clipboard content to a clipboard
// manager; the store stays open. Also starts the stop when
// begin_clipboard_history_shutdown did not.
void finish_clipboard_history_shutdown(ClipboardHistoryState& state);
void shutdown_clipboard_service(ClipboardHistoryState& state);

}  // namespace clipboard_history
