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
class ClipboardHistoryState;
}
namespace os {
class Env;
}
namespace app::services {
struct DesktopServices;
}
namespace shell {
class AppHandle;
}

namespace app::ipc::bodies {

// Managed states, created empty at start-up.
std::shared_ptr<::clipboard_history::ClipboardHistoryState> make_clipboard_history_state(os::Env& env);
// The application's clipboard history state (quick screenshot's image copies,
// text copies and hand-over go through it); none when not registered.
::clipboard_history::ClipboardHistoryState* clipboard_history_state_of(shell::AppHandle& app);
// Wires the start-up resume, the tray's recording item and toggle, and the
// stop before an exit.
void install_clipboard_history_services(::app::services::DesktopServices& services);

// Reads the request, admits it by the calling window's label, then runs it
// on the blocking pool (a drag in stages around the shell's drag loop).
base::Result<payload::Json> invoke_clipboard_history(shell::AppHandle& app, const CallingWindow& window,
                                                     const payload::Json& request);
base::Result<payload::Json> clipboard_history(shell::AppHandle& app, const CallingWindow& window,
                                              const args::ClipboardRequest& request);
base::Status copy_sensitive_text(const CallingWindow& window, const std::string& text);

}  // namespace app::ipc::bodies
