#pragma once
// Dragging a history entry or a phrase out of the history window onto
// another program: the item as the data of one drag format (a text, or one
// temporary PNG file offered as a file URI), the private folder of those
// files with its limits, and the stages of a drag around the shell's loop.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "clipboard_history/history_service.h"
#include "clipboard_history/records.h"
#include "clipboard_history/settings.h"
#include "payload/json_fwd.h"

namespace clipboard_history {

inline constexpr std::string_view kDragFolderName = "clipboard-drag";
inline constexpr std::string_view kDragFilePrefix = "plovarix-drag-";
inline constexpr std::string_view kDragFileSuffix = ".png";
inline constexpr std::size_t kMaxDragFiles = 64;
inline constexpr std::uint64_t kMaxDragFolderBytes = 0x8000000;
inline constexpr std::int64_t kDragFileLifetimeSeconds = 86400;
inline constexpr std::string_view kDragTextTarget = "text/plain;charset=utf-8";
inline constexpr std::string_view kDragUtf8Target = "UTF8_STRING";
inline constexpr std::string_view kDragUriListTarget = "text/uri-list";

// What a drop target is offered: the same bytes under each target, and the
// drag file they name, if any.
struct DragData {
  std::vector<std::string> targets;
  std::string bytes;
  std::optional<std::filesystem::path> file;
};

// The shell's side of a drag from the window that asked for it.
class ClipboardDragWindow {
 public:
  virtual ~ClipboardDragWindow() = default;
  // Whether the pointer's left button is down now.
  virtual bool left_button_down() = 0;
  // Runs the drag loop from the window on the main thread with the copy
  // action only, and waits for its end: true when a drop target took the
  // data as a copy, false when the button is up or the window hidden.
  // "clipboard:drag-failed" when no loop can run.
  virtual base::Result<bool> run_drag(const DragData& data) = 0;
};

// "plovarix-drag-" + 32 hexadecimal digits (either case) + ".png".
bool is_drag_file_name(std::string_view name);

// Every LF, CR and CR LF as CR LF.
std::string encode_drag_text(std::string_view text);

// A new 0600 drag file in the 0700 folder, after files older than a day are
// deleted: "clipboard:drag-capacity" when 64 live files or 128 MiB would be
// passed, "clipboard:drag-failed" for a folder that is a link or any I/O
// failure (no partial file stays).
base::Result<std::filesystem::path> write_drag_image_file(os::Env& env, const std::filesystem::path& folder,
                                                          std::span<const std::uint8_t> png);

// A text as itself, a picture as one drag file's URI;
// "clipboard:drag-unsupported" for files.
base::Result<DragData> prepare_drag_data(os::Env& env, const std::filesystem::path& folder, const Content& content);

// Deletes every drag file of the folder, whatever its age (the folder itself
// and anything else in it stay); a folder that is a link is left alone.
void purge_drag_folder(os::Env& env, const std::filesystem::path& folder);

// Deletes the drag files of this run whose history entries are gone (the
// caller holds the store lock).
void purge_drag_files_of_deleted(ClipboardHistoryState& state, HistoryStore& store);

// "<local application data>/<identifier>/clipboard-drag".
base::Result<std::filesystem::path> clipboard_drag_folder(const os::Env& env, std::string_view identifier);

// The stages of one drag, on the command's task: the item loaded and the
// data prepared on the blocking pool, the loop on the main thread. One drag
// at a time ("clipboard:drag-busy"). Answers {"accepted": bool}.
base::Result<payload::Json> run_clipboard_drag(ClipboardHistoryState& state, ClipboardDragWindow& window,
                                               Collection collection, std::int64_t id);

}  // namespace clipboard_history
