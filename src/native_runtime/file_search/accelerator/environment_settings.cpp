#include "native_runtime/file_search/accelerator/environment_settings.h"

#include "native_runtime/file_search/accelerator/relaunch_action.h"
#include "os/env.h"
#include "os/stand_ins.h"

namespace native_runtime::file_search::accelerator {
namespace {

void take_path(const os::Env& env, os::StandIn place, std::filesystem::path& setting) {
  if (auto value = os::stand_in(env, place)) setting = *value;
}

}  // namespace

SwitchSettings switch_settings_from_environment(const os::Env& env) {
  SwitchSettings settings;
  take_path(env, os::StandIn::AcceleratorRoot, settings.install.accelerator_root);
  take_path(env, os::StandIn::ServiceHostSocket, settings.install.service_socket);
  take_path(env, os::StandIn::ServiceRegistry, settings.install.host_start.registry_folder);
  take_path(env, os::StandIn::ServiceUnitFolder, settings.install.host_start.unit_folder);
  take_path(env, os::StandIn::SearchRunFolder, settings.service.run_folder);
  settings.install.polkit_actions_folder = kDefaultPolkitActionsFolder;
  take_path(env, os::StandIn::PolkitActionFolder, settings.install.polkit_actions_folder);
  return settings;
}

ClientOptions client_options_from_environment(const os::Env& env) {
  ClientOptions options;
  take_path(env, os::StandIn::SearchRunFolder, options.run_folder);
  return options;
}

}  // namespace native_runtime::file_search::accelerator
