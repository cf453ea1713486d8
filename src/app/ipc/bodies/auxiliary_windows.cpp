// The auxiliary window registry: the managed state Registry, created empty.
#include "app/ipc/bodies/desktop_services.h"
#include "platform/auxiliary_windows/registry.h"

namespace app::ipc::bodies {

std::shared_ptr<::platform::auxiliary_windows::Registry> make_auxiliary_window_registry() {
  return std::make_shared<::platform::auxiliary_windows::Registry>();
}

}  // namespace app::ipc::bodies
