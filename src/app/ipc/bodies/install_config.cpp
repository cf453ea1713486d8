// Bodies of the installer configuration: get_install_config, get_install_lang.
// None is built yet: each answers "Command NAME is not built yet".
#include "app/ipc/bodies/outside_runtimes.h"

PLOVARIX_NOT_BUILT_YET("get_install_config", "get_install_lang")

namespace app::ipc::bodies {

base::Result<InstallConfig> get_install_config() { return not_built("get_install_config"); }

base::Result<std::string> get_install_lang() { return not_built("get_install_lang"); }

}  // namespace app::ipc::bodies
