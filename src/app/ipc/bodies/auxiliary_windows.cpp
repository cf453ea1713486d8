// The auxiliary window registry.
// Also the managed state Registry, created empty.
#include "app/ipc/bodies/desktop_services.h"

namespace platform::auxiliary_windows {
// Stand-in until its service lands.
struct Registry {};
}  // namespace platform::auxiliary_windows

namespace app::ipc::bodies {

std::shared_ptr<::platform::auxiliary_windows::Registry> make_auxiliary_window_registry() {
  return std::make_shared<::platform::auxiliary_windows::Registry>();
}

}  // namespace app::ipc::bodies
