#pragma once
// Bodies of the commands of the tray menu and the quit handshake. The command wrappers read the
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

namespace app::ipc::bodies {

base::Status complete_tray_quit(const CallingWindow& window, bool ready);
// A program-wide setting: only the main window may change it ("forbidden").
base::Status set_tray_lang(shell::AppHandle& app, const CallingWindow& window, const std::string& lang);

}  // namespace app::ipc::bodies
