/*
 * Turns a view's script into a request and hands it to the runner with the view's label.
 */
#include "native_runtime/system/hardware/views.h"

namespace native_runtime::system::hardware {

base::Result<scripts::HardwareJson> inspect_hardware(scripts::ScriptHost& host, const HardwareView& view) {
  return scripts::run_hardware_powershell(host, scripts::script_request(view.script), view.label);
}

}  // namespace native_runtime::system::hardware
