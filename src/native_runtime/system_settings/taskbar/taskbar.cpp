#include "native_runtime/system_settings/taskbar/taskbar.h"

namespace native_runtime::system_settings::taskbar {

TaskbarAppearanceState run_taskbar_request(const Request&) {
  // No taskbar engine exists for this system: nothing is looked at further,
  // not even an Apply's style.
  return TaskbarAppearanceState{false, std::nullopt};
}

}  // namespace native_runtime::system_settings::taskbar
