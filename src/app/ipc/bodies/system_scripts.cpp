// The system tools' collectors, registered once for the program.
#include "app/ipc/bodies/system_scripts.h"

#include <memory>

#include "native_runtime/system/cleanup/high_tier.h"
#include "native_runtime/system/gpu_display/gpu_display.h"
#include "native_runtime/system/hardware/collectors.h"
#include "native_runtime/system/scripts/drive_space.h"

namespace app::ipc::bodies {

namespace scripts = ::native_runtime::system::scripts;

namespace {

// Fills one registry with the collectors of the system tools on first use, and gives the script
// host of each command that same registry, read-only from then on, together with the Env the
// command runs in.
std::shared_ptr<const scripts::CollectorRegistry> make_collectors() {
  auto registry = std::make_shared<scripts::CollectorRegistry>();
  scripts::register_drive_space_collector(*registry);
  ::native_runtime::system::cleanup::register_high_tier_collectors(*registry);
  ::native_runtime::system::gpu_display::register_gpu_display_collector(*registry);
  ::native_runtime::system::hardware::register_hardware_collectors(*registry);
  return registry;
}

}  // namespace

scripts::NativeScriptHost system_script_host(os::Env& env) {
  // C++ initialises a function-local static once, even when commands on several threads arrive
  // together; later calls reuse it.
  static const std::shared_ptr<const scripts::CollectorRegistry> collectors = make_collectors();
  return scripts::NativeScriptHost(env, collectors);
}

}  // namespace app::ipc::bodies
