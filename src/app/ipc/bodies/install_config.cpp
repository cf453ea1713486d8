// Bodies of the installer configuration: get_install_config, get_install_lang.
#include "native_runtime/dependencies/install_config.h"

#include "app/ipc/bodies/outside_runtimes.h"

namespace app::ipc::bodies {

base::Result<InstallConfig> get_install_config(os::Env& env) {
  return native_runtime::dependencies::get_install_config(env);
}

base::Result<std::string> get_install_lang(os::Env& env) { return native_runtime::dependencies::get_install_lang(env); }

}  // namespace app::ipc::bodies
