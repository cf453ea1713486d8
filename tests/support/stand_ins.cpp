/*
 * Lets a test program redirect fixed system places through environment variables. Once
 * install_test_stand_ins() has put from_variables() into the seam, a lookup maps the place to a
 * variable name and reads it from the Env it is given. A place without a usable value gives
 * nullopt.
 */
#include "support/stand_ins.h"

#include <optional>
#include <string>

#include "base/seams.h"
#include "os/env.h"
#include "os/stand_ins.h"

namespace test_support {

namespace {

std::string_view variable_of(os::StandIn place) {
  switch (place) {
    case os::StandIn::ElevationHelper: return kElevationHelperVariable;
    case os::StandIn::CleanupRoot: return kCleanupRootVariable;
    case os::StandIn::WhisperFolder: return kWhisperFolderVariable;
    case os::StandIn::ProgramData: return kProgramDataVariable;
    case os::StandIn::AcceleratorRoot: return kAcceleratorRootVariable;
    case os::StandIn::AcceleratorImageRoot: return kAcceleratorImageRootVariable;
    case os::StandIn::ServiceHostSocket: return kServiceHostSocketVariable;
    case os::StandIn::ServiceRegistry: return kServiceRegistryVariable;
    case os::StandIn::ServiceUnitFolder: return kServiceUnitFolderVariable;
    case os::StandIn::SearchRunFolder: return kSearchRunFolderVariable;
    case os::StandIn::PolkitActionFolder: return kPolkitActionFolderVariable;
  }
  // Reached for a place the switch doesn't list; from_variables() turns the empty name into
  // nullopt.
  return {};
}

std::optional<std::filesystem::path> from_variables(const os::Env& env, os::StandIn place) {
  const std::string_view name = variable_of(place);
  if (name.empty()) return std::nullopt;
  auto value = env.variable(name);
  // A relative value counts as unset: "run/host.sock" gives nullopt, "/run/host.sock" is taken.
  if (!value || !value->starts_with('/')) return std::nullopt;
  return std::filesystem::path(*value);
}

}  // namespace

void install_test_stand_ins() {
  // Taking the lookup's address links its seam into every test program.
  [[maybe_unused]] volatile auto lookup = &os::stand_in;
  base::replace_seam<os::StandInReader>("os.stand-ins", &from_variables);
}

}  // namespace test_support
