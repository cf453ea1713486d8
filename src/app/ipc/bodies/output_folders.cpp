// Bodies of the output folder and the known user folders: set_output_root, get_output_root, get_default_output_root,
// get_documents_dir, get_download_dir. None is built yet: each answers "Command NAME is not built yet".
#include "app/ipc/bodies/desktop_services.h"

PLOVARIX_NOT_BUILT_YET("set_output_root", "get_output_root", "get_default_output_root", "get_documents_dir",
                       "get_download_dir")

namespace app::ipc::bodies {

base::Status set_output_root(const std::optional<std::string>&) { return not_built("set_output_root"); }

base::Result<std::optional<std::string>> get_output_root() { return not_built("get_output_root"); }

base::Result<std::string> get_default_output_root() { return not_built("get_default_output_root"); }

base::Result<std::string> get_documents_dir() { return not_built("get_documents_dir"); }

base::Result<std::string> get_download_dir() { return not_built("get_download_dir"); }

}  // namespace app::ipc::bodies
