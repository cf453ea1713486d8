/*
 * Forwards calls that take no environment to one SystemEnv shared by the whole process. Folder
 * lookups go straight to its methods, while file replacement and data protection pass it as the
 * first argument to the overloads that take an environment.
 */
#include "os/process_env_shim.h"

#include "os/files.h"
#include "os/system_env.h"

namespace os {
namespace {
// Built on the first call, and the language makes concurrent first callers wait until it is ready.
SystemEnv& process_env() {
  static SystemEnv env;
  return env;
}
}  // namespace

std::optional<std::filesystem::path> home_dir() { return process_env().home_dir(); }
std::optional<std::filesystem::path> roaming_app_data_dir() { return process_env().roaming_app_data_dir(); }
std::optional<std::filesystem::path> local_app_data_dir() { return process_env().local_app_data_dir(); }
std::optional<std::filesystem::path> config_home_dir() { return process_env().config_home_dir(); }
std::filesystem::path program_data_dir() { return process_env().program_data_dir(); }
std::optional<std::filesystem::path> documents_dir() { return process_env().documents_dir(); }
std::optional<std::filesystem::path> downloads_dir() { return process_env().downloads_dir(); }
std::filesystem::path temp_dir() { return process_env().temp_dir(); }
base::Result<std::filesystem::path> executable_path() {
  auto path = process_env().executable_path();
  // Only the error's text survives here, so callers cannot branch on its kind.
  if (!path) return base::fail(path.error().text());
  return *path;
}
base::Result<std::filesystem::path> executable_dir() {
  auto path = process_env().executable_dir();
  if (!path) return base::fail(path.error().text());
  return *path;
}
base::Status replace_file_atomically(const std::filesystem::path& target, std::string_view content, unsigned mode) {
  auto done = replace_file_atomically(process_env(), target, content, {.mode = mode});
  if (!done) return base::fail(done.error().text());
  return {};
}
// Names the key file without checking it; the key may be in the keyring instead.
base::Result<std::filesystem::path> protection_key_path() { return protection_key_path(process_env()); }
// Creates the master key if none exists, whereas unprotect_data fails then.
base::Result<SecretBytes> protect_data(std::span<const std::uint8_t> plaintext) {
  return protect_data(process_env(), plaintext);
}
base::Result<SecretBytes> unprotect_data(std::span<const std::uint8_t> blob) {
  return unprotect_data(process_env(), blob);
}

}  // namespace os
