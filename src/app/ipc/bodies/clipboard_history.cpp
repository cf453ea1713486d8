// Bodies of clipboard history: clipboard_history, copy_sensitive_text.
// Also the managed state ClipboardHistoryState, created empty.
// None is built yet: each answers "Command NAME is not built yet".
#include "app/ipc/bodies/clipboard_history.h"

PLOVARIX_NOT_BUILT_YET("clipboard_history", "copy_sensitive_text")

namespace clipboard_history {
// Stand-in until its service lands.
struct ClipboardHistoryState {};
}  // namespace clipboard_history

namespace app::ipc::bodies {

std::shared_ptr<::clipboard_history::ClipboardHistoryState> make_clipboard_history_state() {
  return std::make_shared<::clipboard_history::ClipboardHistoryState>();
}

base::Result<payload::Json> clipboard_history(shell::AppHandle&, const CallingWindow&, const args::ClipboardRequest&) {
  return not_built("clipboard_history");
}

base::Status copy_sensitive_text(const CallingWindow&, const std::string&) { return not_built("copy_sensitive_text"); }

}  // namespace app::ipc::bodies
