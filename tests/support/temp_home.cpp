/*
 * Builds the throwaway folders the suites work in and the Env that points into them. TempDir makes
 * the folder and removes it at the end; TempHome holds one, fills it with a home's layout and
 * keeps the variables as overrides in its own Env. Child environments are derived from those
 * overrides, so a later set() shows up in them too.
 */
#include "support/temp_home.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>

namespace test_support {

namespace fs = std::filesystem;

namespace {

os::SystemEnv::Options options_for(const fs::path& root) {
  os::SystemEnv::Options options;
  options.variables = {
      {"HOME", root.string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_STATE_HOME", (root / "state").string()},
      {"XDG_CACHE_HOME", (root / "cache").string()},
      {"XDG_RUNTIME_DIR", (root / "runtime").string()},
      {"TMPDIR", (root / "tmp").string()},
  };
  // A profile reaches no session bus (and so no desktop keyring) of the
  // session the tests run in, unless a test gives it one.
  options.variables["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
  return options;
}

// A test may have taken permissions away somewhere below; they come back so
// that everything can go.
void make_removable(const fs::path& root) {
  std::error_code ignored;
  // The root comes first, because the iterator below could not open it without permissions.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
  // Permissions are added to a folder before increment() tries to enter it, so a locked folder is
  // opened in time. Links are passed over, as changing their permissions would reach a target
  // outside the tree.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

// Every folder from the root down to `folder` lets every user through.
bool every_user_passes(const fs::path& folder) {
  std::error_code error;
  // The canonical path makes the parents walked below the real ones, not those of a link.
  const fs::path real = fs::canonical(folder, error);
  if (error) return false;
  // For /tmp/a this checks /tmp/a, /tmp and /, and one folder without the others' execute bit is
  // enough to fail.
  for (fs::path at = real;; at = at.parent_path()) {
    const auto perms = fs::status(at, error).permissions();
    if (error || (perms & fs::perms::others_exec) == fs::perms::none) return false;
    if (at == at.root_path()) return true;
  }
}

}  // namespace

TempDir::TempDir(std::string_view purpose, Entry entry) {
  fs::path base = fs::temp_directory_path();
  // A private temporary folder (0700) would keep the other user out.
  if (entry == Entry::EveryUser && !every_user_passes(base)) base = "/tmp";
  std::string pattern = (base / ("plovarix-" + std::string(purpose) + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's in place, and makes the folder with mode 0700.
  if (!::mkdtemp(pattern.data())) std::abort();
  // Other users may enter and list the folder but not write in it.
  if (entry == Entry::EveryUser) fs::permissions(pattern, fs::perms(0755), fs::perm_options::replace);
  char* real = ::realpath(pattern.c_str(), nullptr);
  if (!real) std::abort();
  path_ = real;
  std::free(real);
}

TempDir::~TempDir() {
  make_removable(path_);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// The members are initialised in their declared order: dir_ makes the folder, root_ refers to its
// path, and the text and the Env are then built from root_.
TempHome::TempHome(std::string_view purpose) : dir_(purpose), root_text_(root_.string()), env_(options_for(root_)) {
  for (const char* sub : {"config", "Documents", "Downloads", "data", "state", "cache", "runtime", "tmp", "outside"})
    fs::create_directories(root_ / sub);
  fs::permissions(runtime_dir(), fs::perms::owner_all, fs::perm_options::replace);
  // $HOME is written literally, for the reader of the file to expand.
  std::ofstream(config_home() / "user-dirs.dirs", std::ios::binary)
      << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
}

TempHome::~TempHome() = default;

os::SystemEnv::Options TempHome::env_options() const {
  os::SystemEnv::Options options;
  // Unset overrides are copied as well, so a new Env made from these options also hides the
  // session bus.
  for (auto& [name, value] : env_.variable_overrides()) options.variables[name] = value;
  return options;
}

std::unique_ptr<os::SystemEnv> TempHome::env_with_executable(os::OsResult<fs::path> executable) const {
  os::SystemEnv::Options options = env_options();
  options.executable = std::move(executable);
  return std::make_unique<os::SystemEnv>(std::move(options));
}

std::vector<std::pair<std::string, std::string>> TempHome::environment() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [name, value] : env_.variable_overrides()) {
    // A pair can't express an unset variable, so those are left out.
    if (value) out.emplace_back(std::move(name), std::move(*value));
  }
  return out;
}

}  // namespace test_support
