#pragma once
// Bodies of the commands of clipboard history. The command wrappers read the
// arguments and call these; each returns its answer or an error text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/argument_records.h"
#include "app/ipc/body_types.h"
#include "base/result.h"
#include "payload/json.h"
#include "payload/record.h"

namespace clipboard_history {
struct ClipboardHistoryState;
}

namespace app::ipc::bodies {

// Managed states, created empty at start-up.
std::shared_ptr<::clipboard_history::ClipboardHistoryState> make_clipboard_history_state();

base::Result<payload::Json> clipboard_history(shell::AppHandle& app, const CallingWindow& window,
                                              const args::ClipboardRequest& request);
base::Status copy_sensitive_text(const CallingWindow& window, const std::string& text);

}  // namespace app::ipc::bodies
