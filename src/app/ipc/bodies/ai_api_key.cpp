// Bodies of the protected AI key: store_ai_api_key, load_ai_api_key, clear_ai_api_key.
#include "native_runtime/core/protected_key/ai_api_key.h"

#include "app/ipc/bodies/desktop_services.h"
#include "os/protect.h"

namespace app::ipc::bodies {

namespace pk = ::native_runtime::core::protected_key;

base::Status store_ai_api_key(os::Env& env, const CallingWindow& window, std::string api_key) {
  if (!is_main_window(window)) {
    os::cleanse(api_key);  // a refused key is wiped like a stored one
    return forbidden();
  }
  return pk::store_ai_api_key(env, api_key);
}

base::Result<std::optional<std::string>> load_ai_api_key(os::Env& env, const CallingWindow& window) {
  return pk::load_ai_api_key(env, window.label());
}

base::Status clear_ai_api_key(os::Env& env, const CallingWindow& window) {
  if (!is_main_window(window)) return forbidden();
  return pk::clear_ai_api_key(env);
}

}  // namespace app::ipc::bodies
