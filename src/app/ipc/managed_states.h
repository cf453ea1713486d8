#pragma once
// The fifteen managed state objects, created in their initial form and
// registered in the application's fixed order.
namespace os {
class Env;
}
namespace shell {
class StateRegistry;
}

namespace app::ipc {

// The states that reach files, folders or variables do it through `env`,
// which must outlive them.
void register_managed_states(shell::StateRegistry& registry, os::Env& env);

}  // namespace app::ipc
