// Bodies of the tray-language and tray-quit commands and opening web addresses: complete_tray_quit, set_tray_lang,
// open_url. None is built yet: each answers "Command NAME is not built yet".
#include "app/ipc/bodies/tray.h"

PLOVARIX_NOT_BUILT_YET("complete_tray_quit", "set_tray_lang", "open_url")

namespace app::ipc::bodies {

base::Status complete_tray_quit(const CallingWindow&, bool) { return not_built("complete_tray_quit"); }

base::Status set_tray_lang(shell::AppHandle&, const std::string&) { return not_built("set_tray_lang"); }

base::Status open_url(const std::string&) { return not_built("open_url"); }

}  // namespace app::ipc::bodies
