#pragma once
// Where the accelerator's parties meet: the system's places, unless a test
// program stands in others (os/stand_ins.h), so that a whole installation can
// run under a temporary root. A root service inherits its host's
// environment and an elevated installer gets a clean one from the elevation
// helper, so only root's own settings reach the root side.
#include "native_runtime/file_search/accelerator/client.h"
#include "native_runtime/file_search/accelerator/switches.h"

namespace os {
class Env;
}

namespace native_runtime::file_search::accelerator {

SwitchSettings switch_settings_from_environment(const os::Env& env);
ClientOptions client_options_from_environment(const os::Env& env);

}  // namespace native_runtime::file_search::accelerator
