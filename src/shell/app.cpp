#include "shell/app.h"

#include <cstdlib>

#include "base/runtime.h"
#include "shell/dialogs.h"
#include "shell/event_name.h"

namespace shell {
namespace {

base::Status check_event_name(std::string_view event) {
  if (is_valid_event_name(event)) return {};
  return base::fail("invalid event name `" + std::string(event) +
                    "`: only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed");
}

}  // namespace

base::Status AppHandle::emit(std::string_view event, std::string_view payload_json) {
  if (auto ok = check_event_name(event); !ok) return ok;
  return deliver_event(nullptr, event, payload_json);
}

base::Status AppHandle::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  if (auto ok = check_event_name(event); !ok) return ok;
  const std::string target(label);
  return deliver_event(&target, event, payload_json);
}

base::Runtime& AppHandle::runtime() const { return base::Runtime::global(); }

base::Result<std::filesystem::path> AppHandle::app_log_dir() const {
  std::filesystem::path state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
    state = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    state = std::filesystem::path(home) / ".local/state";
  } else {
    return base::fail("unknown log folder: neither XDG_STATE_HOME nor HOME is set");
  }
  return state / info().identifier / "logs";
}

std::string not_supported_text(std::string_view operation) {
  return "`" + std::string(operation) + "` is not supported by this shell";
}

std::string dismissed_answer(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::Ok: return "Ok";
    case MessageButtons::OkCancel: return "Cancel";
    case MessageButtons::YesNo: return "No";
    case MessageButtons::YesNoCancel: return "Cancel";
  }
  return "Cancel";
}

}  // namespace shell
