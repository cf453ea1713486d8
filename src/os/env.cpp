#include "os/env.h"

#include "base/result.h"
#include "os/folders.h"
#include "os/stand_ins.h"

namespace os {

namespace fs = std::filesystem;

namespace {

std::string plain_text(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool names_home_or_root(const fs::path& path, const std::optional<fs::path>& home) {
  const std::string text = plain_text(path);
  return text == "/" || (home && text == plain_text(*home));
}

// user-dirs.dirs is a few lines; anything larger is not one.
constexpr std::size_t kUserDirsLimit = 1 << 20;

}  // namespace

std::string OsError::text() const { return base::os_error_text(code); }

// Relative or empty values are ignored, as the XDG rules say.
std::optional<fs::path> Env::absolute_variable(std::string_view name) const {
  auto value = variable(name);
  if (!value || !value->starts_with('/')) return std::nullopt;
  return fs::path(*value);
}

std::optional<fs::path> Env::home_dir() const { return absolute_variable("HOME"); }

std::optional<fs::path> Env::roaming_app_data_dir() const {
  if (auto value = absolute_variable("XDG_DATA_HOME")) return value;
  if (auto home = home_dir()) return *home / ".local/share";
  return std::nullopt;
}

std::optional<fs::path> Env::local_app_data_dir() const {
  if (auto value = absolute_variable("XDG_STATE_HOME")) return value;
  if (auto home = home_dir()) return *home / ".local/state";
  return std::nullopt;
}

std::optional<fs::path> Env::config_home_dir() const {
  if (auto value = absolute_variable("XDG_CONFIG_HOME")) return value;
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> Env::cache_home_dir() const {
  if (auto value = absolute_variable("XDG_CACHE_HOME")) return value;
  if (auto home = home_dir()) return *home / ".cache";
  return std::nullopt;
}

fs::path Env::program_data_dir() const {
  if (auto value = stand_in(*this, StandIn::ProgramData)) return *value;
  return "/var/lib";
}

std::optional<fs::path> Env::user_dir(std::string_view key, const char* fallback) {
  const auto home = home_dir();
  if (auto config = config_home_dir()) {
    // The file is the user's own: a link to it is followed.
    if (auto text = read_file(*config / "user-dirs.dirs", kUserDirsLimit, Follow::Yes)) {
      // An entry naming the home folder itself is how a user turns the folder off;
      // taking it literally would make the whole home (or the whole disk) that folder.
      auto found = parse_user_dirs_entry(*text, key, home);
      if (found && !names_home_or_root(*found, home)) return found;
    }
  }
  if (!home) return std::nullopt;
  return *home / fallback;
}

std::optional<fs::path> Env::documents_dir() { return user_dir("XDG_DOCUMENTS_DIR", "Documents"); }

std::optional<fs::path> Env::downloads_dir() { return user_dir("XDG_DOWNLOAD_DIR", "Downloads"); }

fs::path Env::temp_dir() const {
  if (auto value = absolute_variable("TMPDIR")) return *value;
  return "/tmp";
}

OsResult<fs::path> Env::executable_dir() const {
  auto path = executable_path();
  if (!path) return path;
  return path->parent_path();
}

}  // namespace os
