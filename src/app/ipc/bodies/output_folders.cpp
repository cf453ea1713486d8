// Bodies of the output folder and the known user folders: set_output_root, get_output_root, get_default_output_root,
// get_documents_dir, get_download_dir.
#include "app/ipc/bodies/desktop_services.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/core/data_folder/output_root.h"

namespace app::ipc::bodies {

namespace df = ::native_runtime::core::data_folder;

// The window's label is passed down and not judged here, so any rule about which window may set
// the folder lies in the data_folder code.
base::Status set_output_root(os::Env& env, const CallingWindow& window, const std::optional<std::string>& output_dir) {
  return df::set_output_root(env, window.label(), output_dir);
}

// Two kinds of "nothing" are kept apart: an error when the lookup fails, and success with an empty
// optional when there is no folder to show.
base::Result<std::optional<std::string>> get_output_root(os::Env& env) { return df::get_output_root_display(env); }

base::Result<std::string> get_default_output_root(os::Env& env) { return df::get_default_output_root(env); }

base::Result<std::string> get_documents_dir(os::Env& env) { return df::resolve_documents_folder(env); }

base::Result<std::string> get_download_dir(os::Env& env) { return df::resolve_downloads_folder(env); }

}  // namespace app::ipc::bodies
