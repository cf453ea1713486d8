#include "native_runtime/core/data_folder/path_gate.h"

#include <array>
#include <string>
#include <vector>

#include "base/strings.h"

#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/core/data_folder/output_root.h"
#include "native_runtime/core/data_folder/path_resolution.h"
#include "os/env.h"
#include "os/protect.h"
#include "payload/read.h"

namespace native_runtime::core::data_folder {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOutside = "Path outside allowed directories";

// Folders from which the desktop session starts programs: at login
// (autostart entries; user units, which also override enabled system units),
// on demand (D-Bus session services) or from the menus (desktop entries).
constexpr std::array<std::string_view, 2> kConfigLaunchFolders = {"autostart", "systemd"};
constexpr std::array<std::string_view, 3> kDataLaunchFolders = {"systemd", "dbus-1", "applications"};

fs::path canonical_or_as_is(const fs::path& path) {
  auto canonical = canonicalize(path);
  return canonical ? *canonical : path;
}

bool under(const fs::path& path, const fs::path& root) {
  return payload::path_starts_with(path.native(), root.native(), payload::PathStyle::Posix);
}

fs::path resolved_full(const fs::path& path) {
  auto resolved = resolve_path(path.native());
  return resolved ? resolved->full : path;
}

// The folders of the program's own data, by product name and by application
// identifier, in the roaming, local and cache folders: every file in them
// belongs to a service of the program (settings, indexes, the clipboard
// store, keys, runtimes, models, fonts, backgrounds), and no page writes
// there, so no command of the front end may.
std::vector<fs::path> own_data_folders(const os::Env& env) {
  std::vector<fs::path> folders;
  for (const auto& base : {env.roaming_app_data_dir(), env.local_app_data_dir(), env.cache_home_dir()}) {
    if (!base) continue;
    folders.push_back(resolved_full(*base / kProductFolderName));
    folders.push_back(resolved_full(*base / kApplicationFolderName));
  }
  return folders;
}

// The hidden entries right below the home folder hold the shell's start
// files, keys and the configuration of every program.
bool in_hidden_home_entry(const os::Env& env, const fs::path& full) {
  auto home = env.home_dir();
  if (!home) return false;
  const fs::path canonical_home = canonical_or_as_is(*home);
  if (!under(full, canonical_home) || full == canonical_home) return false;
  const fs::path relative = full.lexically_relative(canonical_home);
  return !relative.empty() && relative.begin()->native().starts_with('.');
}

// A file put in a folder of $PATH runs in place of a program of that name.
bool in_search_path(const os::Env& env, const fs::path& full) {
  auto value = env.variable("PATH");
  if (!value) return false;
  for (const auto& entry : base::split_nonempty(*value, ':')) {
    // Relative entries follow the working folder of whoever runs a command.
    if (!entry.starts_with('/')) continue;
    if (under(full, resolved_full(fs::path(entry)))) return true;
  }
  return false;
}

// Writes that would start programs, replace what the program loads or change
// its own settings are refused even inside an allowed root.
bool refused_target(os::Env& env, const fs::path& full) {
  if (in_hidden_home_entry(env, full) || in_search_path(env, full)) return true;
  for (const auto& own : own_data_folders(env))
    if (under(full, own)) return true;
  const auto executable = env.executable_path();
  // The executable's folder and the install folder hold what the program
  // loads and runs.
  if (executable && executable->has_parent_path()) {
    const fs::path folder = executable->parent_path();
    if (under(full, resolved_full(folder))) return true;
    if (auto install = read_install_folder(env, folder); install && under(full, *install)) return true;
  }
  if (auto config = env.config_home_dir()) {
    for (auto name : kConfigLaunchFolders)
      if (under(full, resolved_full(*config / name))) return true;
  }
  if (auto data = env.roaming_app_data_dir()) {
    for (auto name : kDataLaunchFolders)
      if (under(full, resolved_full(*data / name))) return true;
  }
  // The data-protection master key: overwriting it would make every protected
  // blob unreadable.
  if (auto key = os::protection_key_path(env); key && under(full, resolved_full(key->parent_path()))) return true;
  if (executable && full == resolved_full(*executable)) return true;
  return false;
}

}  // namespace

std::optional<fs::path> read_install_folder(os::Env& env, const fs::path& executable_dir) {
  auto text = env.read_file(executable_dir / kInstallConfigFileName);
  if (!text) return std::nullopt;
  auto value = payload::parse_json(*text);
  if (!value || !value->is_object()) return std::nullopt;
  auto key = value->find("installPath");
  if (key == value->end() || !key->is_string()) return std::nullopt;
  const auto& written = key->get_ref<const std::string&>();
  if (written.find('\0') != std::string::npos) return std::nullopt;
  const fs::path folder = canonical_or_as_is(written);
  // An empty text is a prefix of every path; a relative one names no place.
  if (!folder.is_absolute()) return std::nullopt;
  // A root or the whole home would open everything below it to every tool.
  if (folder == "/" || canonical_or_as_is(folder) == "/") return std::nullopt;
  if (auto home = env.home_dir(); home && canonical_or_as_is(*home) == folder) return std::nullopt;
  return folder;
}

base::Result<fs::path> ensure_path_allowed_resolved(os::Env& env, std::string_view path) {
  auto resolved = resolve_path(path);
  if (!resolved) return base::fail(resolved.error());
  const fs::path& target = resolved->existing;

  auto documents = env.documents_dir();
  if (!documents) return base::fail("Cannot find Documents folder");
  auto downloads = env.downloads_dir();
  if (!downloads) return base::fail("Cannot find Download folder");
  auto roaming = env.roaming_app_data_dir();
  if (!roaming) return base::fail("Cannot find AppData folder");

  // The roots that take writes. The roaming data folder is looked up (its
  // absence fails the check) but takes none: what is not another program's is
  // the program's own, which its services alone write. The executable's
  // folder and the install folder are refused for writes (see refused_target).
  std::vector<fs::path> roots;
  roots.reserve(4);
  roots.push_back(canonical_or_as_is(*documents));
  roots.push_back(canonical_or_as_is(*downloads));
  roots.push_back(canonical_or_as_is(env.temp_dir()));
  if (auto output = get_output_root(env)) roots.push_back(*output);

  bool inside = false;
  for (const auto& root : roots) inside = inside || under(target, root);
  if (!inside || refused_target(env, resolved->full)) return base::fail(std::string(kOutside));
  return resolved->full;
}

base::Status ensure_path_allowed(os::Env& env, std::string_view path) {
  auto allowed = ensure_path_allowed_resolved(env, path);
  if (!allowed) return base::fail(allowed.error());
  return base::ok();
}

bool is_protected_write_target(os::Env& env, const fs::path& path) { return refused_target(env, resolved_full(path)); }

bool is_in_hidden_home_folder(os::Env& env, const fs::path& path) { return in_hidden_home_entry(env, resolved_full(path)); }

}  // namespace native_runtime::core::data_folder
