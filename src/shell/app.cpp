#include "shell/app.h"

#include "base/runtime.h"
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

}  // namespace shell
