#pragma once
// The program's script host: every collector of the system tools registered
// once, over the Env the command runs in. A tool that adds scripts registers
// its collectors in system_scripts.cpp.
#include "native_runtime/system/scripts/script_host.h"

namespace os {
class Env;
}

namespace app::ipc::bodies {

::native_runtime::system::scripts::NativeScriptHost system_script_host(os::Env& env);

}  // namespace app::ipc::bodies
