// Bodies of the protected AI key: store_ai_api_key, load_ai_api_key, clear_ai_api_key.
// None is built yet: each answers "Command NAME is not built yet".
#include "app/ipc/bodies/desktop_services.h"

PLOVARIX_NOT_BUILT_YET("store_ai_api_key", "load_ai_api_key", "clear_ai_api_key")

namespace app::ipc::bodies {

base::Status store_ai_api_key(const std::string&) { return not_built("store_ai_api_key"); }

base::Result<std::optional<std::string>> load_ai_api_key() { return not_built("load_ai_api_key"); }

base::Status clear_ai_api_key() { return not_built("clear_ai_api_key"); }

}  // namespace app::ipc::bodies
