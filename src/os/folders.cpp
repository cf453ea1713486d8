#include "os/folders.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace os {

namespace {

namespace fs = std::filesystem;

// An environment value that names an absolute path; relative or empty values
// are ignored, as the XDG rules say.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> xdg_or_home(const char* name, const char* below_home) {
  if (auto value = absolute_env(name)) return value;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / below_home;
}

std::string plain_text(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool names_home_or_root(const fs::path& path, const std::optional<fs::path>& home) {
  const std::string text = plain_text(path);
  return text == "/" || (home && text == plain_text(*home));
}

std::optional<fs::path> user_dir(std::string_view key, const char* fallback) {
  const auto home = home_dir();
  if (auto config = config_home_dir()) {
    std::ifstream file(*config / "user-dirs.dirs", std::ios::binary);
    if (file) {
      std::ostringstream text;
      text << file.rdbuf();
      // An entry naming the home folder itself is how a user turns the folder off;
      // taking it literally would make the whole home (or the whole disk) that folder.
      auto found = parse_user_dirs_entry(text.str(), key, home);
      if (found && !names_home_or_root(*found, home)) return found;
    }
  }
  if (!home) return std::nullopt;
  return *home / fallback;
}

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

std::optional<fs::path> parse_line(std::string_view line, std::string_view key, const std::optional<fs::path>& home) {
  line = skip_blanks(line);
  if (!line.starts_with(key)) return std::nullopt;
  line = skip_blanks(line.substr(key.size()));
  if (!line.starts_with('=')) return std::nullopt;
  line = skip_blanks(line.substr(1));
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);

  std::string value;
  bool relative_to_home = false;
  if (line.starts_with("$HOME") && (line.size() == 5 || line[5] == '/' || line[5] == '"')) {
    relative_to_home = true;
    line.remove_prefix(5);
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  bool closed = false;
  while (!line.empty()) {
    char c = line.front();
    line.remove_prefix(1);
    if (c == '"') {
      closed = true;
      break;
    }
    if (c == '\\' && !line.empty()) {
      c = line.front();
      line.remove_prefix(1);
    }
    value.push_back(c);
  }
  if (!closed) return std::nullopt;
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  if (!relative_to_home) return fs::path(value);
  if (!home) return std::nullopt;
  while (!value.empty() && value.front() == '/') value.erase(0, 1);
  return value.empty() ? *home : *home / value;
}

}  // namespace

std::optional<fs::path> home_dir() { return absolute_env("HOME"); }

std::optional<fs::path> roaming_app_data_dir() { return xdg_or_home("XDG_DATA_HOME", ".local/share"); }

std::optional<fs::path> local_app_data_dir() { return xdg_or_home("XDG_STATE_HOME", ".local/state"); }

std::optional<fs::path> config_home_dir() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }

fs::path program_data_dir() {
  if (auto value = absolute_env("PLOVARIX_PROGRAM_DATA_DIR")) return *value;
  return "/var/lib";
}

std::optional<fs::path> documents_dir() { return user_dir("XDG_DOCUMENTS_DIR", "Documents"); }

std::optional<fs::path> downloads_dir() { return user_dir("XDG_DOWNLOAD_DIR", "Downloads"); }

fs::path temp_dir() {
  if (auto value = absolute_env("TMPDIR")) return *value;
  return "/tmp";
}

base::Result<fs::path> executable_path() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return base::fail(base::os_error_text(error.value()));
  return path;
}

base::Result<fs::path> executable_dir() {
  auto path = executable_path();
  if (!path) return path;
  return path->parent_path();
}

std::optional<fs::path> parse_user_dirs_entry(std::string_view text, std::string_view key,
                                              const std::optional<fs::path>& home) {
  std::optional<fs::path> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto value = parse_line(line, key, home)) found = std::move(value);
  }
  return found;
}

}  // namespace os
