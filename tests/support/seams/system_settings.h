#pragma once
// The system settings' seams, set by name (base/seams.h).
#include <functional>

#include "base/seams.h"
#include "native_runtime/system_settings/command/command.h"

namespace native_runtime::system_settings {

// Run at the two points of every dispatch of the settings service ({}: none).
inline void set_dispatch_hooks_for_testing(SystemSettings::Hooks hooks) {
  base::replace_seam<SystemSettings::Hooks>("system-settings.dispatch-hooks", std::move(hooks));
}

}  // namespace native_runtime::system_settings

namespace native_runtime::system_settings::brightness {

// Called inside the collector of every request ({}: nothing).
inline void set_collector_hook_for_testing(std::function<void()> hook) {
  base::replace_seam<std::function<void()>>("brightness.collector-hook", std::move(hook));
}

}  // namespace native_runtime::system_settings::brightness
