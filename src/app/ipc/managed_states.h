#pragma once
// The fifteen managed state objects, created in their initial form and
// registered in the application's fixed order.
namespace shell {
class StateRegistry;
}

namespace app::ipc {

void register_managed_states(shell::StateRegistry& registry);

}  // namespace app::ipc
