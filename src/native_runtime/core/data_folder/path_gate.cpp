#include "native_runtime/core/data_folder/path_gate.h"

#include <array>
#include <string>
#include <vector>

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

// Settings and key files of the product data folder that steer the program
// (its gate included) or hold secrets.
constexpr std::array<std::string_view, 4> kProtectedDataFiles = {
    "output-location.json", "global-shortcuts.json", "screen-picker-shortcut.json", "ai-api-key.dpapi"};

// Folders of the product data folder holding programs that the program runs.
constexpr std::array<std::string_view, 2> kRuntimeFolders = {"ffmpeg", "libreoffice"};

// Folders from which the desktop session starts programs: at login
// (autostart entries; user units, which also override enabled system units)
// or on demand (D-Bus session services). The data home is an allowed root.
constexpr std::array<std::string_view, 2> kConfigLaunchFolders = {"autostart", "systemd"};
constexpr std::array<std::string_view, 2> kDataLaunchFolders = {"systemd", "dbus-1"};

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

// Writes that would start programs at login or change the program's own
// settings are refused even inside an allowed root.
bool refused_target(os::Env& env, const fs::path& full) {
  const auto executable = env.executable_path();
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
  if (auto data = product_data_dir(env)) {
    for (auto name : kProtectedDataFiles)
      if (full == resolved_full(*data / name)) return true;
    for (auto name : kRuntimeFolders)
      if (under(full, resolved_full(*data / name))) return true;
  }
  if (executable && full == resolved_full(*executable)) return true;
  if (executable && executable->has_parent_path() &&
      full == resolved_full(executable->parent_path() / kInstallConfigFileName))
    return true;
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

  std::vector<fs::path> roots;
  roots.reserve(7);
  roots.push_back(canonical_or_as_is(*documents));
  roots.push_back(canonical_or_as_is(*downloads));
  roots.push_back(canonical_or_as_is(*roaming));
  roots.push_back(canonical_or_as_is(env.temp_dir()));
  if (auto executable = env.executable_path(); executable && executable->has_parent_path()) {
    const fs::path folder = executable->parent_path();
    roots.push_back(canonical_or_as_is(folder));
    if (auto install = read_install_folder(env, folder)) roots.push_back(*install);
  }
  if (auto output = get_output_root(env)) roots.push_back(*output);

  for (const auto& root : roots) {
    if (!under(target, root)) continue;
    if (refused_target(env, resolved->full)) return base::fail(std::string(kOutside));
    return resolved->full;
  }
  return base::fail(std::string(kOutside));
}

base::Status ensure_path_allowed(os::Env& env, std::string_view path) {
  auto allowed = ensure_path_allowed_resolved(env, path);
  if (!allowed) return base::fail(allowed.error());
  return base::ok();
}

bool is_protected_write_target(os::Env& env, const fs::path& path) {
  const auto name = path.filename().native();
  bool named = name == kInstallConfigFileName;
  for (auto each : kProtectedDataFiles) named = named || name == each;
  if (!named) return false;
  return refused_target(env, resolved_full(path));
}

}  // namespace native_runtime::core::data_folder
