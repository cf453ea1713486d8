#include "native_runtime/file_search/accelerator/environment_settings.h"

#include "native_runtime/file_search/accelerator/relaunch_action.h"
#include "os/env.h"

namespace native_runtime::file_search::accelerator {
namespace {

void take_path(const os::Env& env, std::string_view name, std::filesystem::path& setting) {
  auto value = env.variable(name);
  if (value && value->starts_with('/')) setting = *value;
}

}  // namespace

SwitchSettings switch_settings_from_environment(const os::Env& env) {
  SwitchSettings settings;
  take_path(env, kRootVariable, settings.install.accelerator_root);
  take_path(env, kHostSocketVariable, settings.install.service_socket);
  take_path(env, kRegistryVariable, settings.install.host_start.registry_folder);
  take_path(env, kUnitFolderVariable, settings.install.host_start.unit_folder);
  take_path(env, kRunFolderVariable, settings.service.run_folder);
  settings.install.polkit_actions_folder = kDefaultPolkitActionsFolder;
  take_path(env, kPolkitFolderVariable, settings.install.polkit_actions_folder);
  return settings;
}

ClientOptions client_options_from_environment(const os::Env& env) {
  ClientOptions options;
  take_path(env, kRunFolderVariable, options.run_folder);
  return options;
}

}  // namespace native_runtime::file_search::accelerator
