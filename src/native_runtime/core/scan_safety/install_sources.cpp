/*
 * Gathers raw candidate folders of installed programs, first by listing fixed package folders,
 * then by taking the Path= value from desktop entries, with disk and environment reached through
 * the Env. Nothing here checks what a candidate is, so the flat result may hold duplicates, plain
 * files or relative texts that the caller has to sort out. A listing is sorted before it is cut to
 * its limit, so which names survive does not depend on the order they were listed in.
 */
#include "native_runtime/core/scan_safety/install_sources.h"

#include <algorithm>
#include <filesystem>

#include "base/strings.h"
#include "os/env.h"

namespace native_runtime::core::scan_safety {
namespace {

namespace fs = std::filesystem;

// Every entry directly in `folder`, as a path; the filter later keeps folders.
void add_children(os::Env& env, const fs::path& folder, std::vector<std::string>& out) {
  auto names = env.list_directory(folder);
  if (!names) return;
  std::sort(names->begin(), names->end());
  if (names->size() > kMaxCandidatesPerFolder) names->resize(kMaxCandidatesPerFolder);
  for (const auto& name : *names) out.push_back((folder / name).string());
}

// The folders that hold desktop entries: $XDG_DATA_HOME, then each of
// $XDG_DATA_DIRS (by default /usr/local/share and /usr/share), each with
// "applications" below.
std::vector<fs::path> application_folders(os::Env& env) {
  std::vector<fs::path> folders;
  if (auto data = env.roaming_app_data_dir()) folders.push_back(*data / "applications");
  auto dirs = env.variable("XDG_DATA_DIRS");
  // An empty variable counts as unset. The trailing "/" of the defaults is harmless, since joining
  // a path adds no second one.
  const std::string list = dirs && !dirs->empty() ? *dirs : "/usr/local/share/:/usr/share/";
  for (auto dir : base::split_nonempty(list, ':')) {
    if (dir.starts_with('/')) folders.push_back(fs::path(std::string(dir)) / "applications");
  }
  return folders;
}

}  // namespace

std::optional<std::string> desktop_entry_path(std::string_view text) {
  bool in_entry = false;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = base::trim_ascii(text.substr(0, end));
    // A last line without a newline has end equal to the text's size; the clamp then empties the
    // text and ends the loop.
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Another group's header clears the flag, so a Path= inside a desktop action's group is not
      // taken.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const auto equals = line.find('=');
    // The whole trimmed key must match: "Path = /opt/x" gives "/opt/x", while "TryPath=" and
    // "Path[de]=" are passed over.
    if (equals == std::string_view::npos || base::trim_ascii(line.substr(0, equals)) != "Path") continue;
    const auto value = base::trim_ascii(line.substr(equals + 1));
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::vector<std::string> read_install_location_candidates(os::Env& env) {
  std::vector<std::string> out;
  add_children(env, "/opt", out);
  add_children(env, "/var/lib/flatpak/app", out);
  if (auto data = env.roaming_app_data_dir()) add_children(env, *data / "flatpak" / "app", out);
  add_children(env, "/snap", out);
  for (const auto& folder : application_folders(env)) {
    auto names = env.list_directory(folder);
    if (!names) continue;
    std::sort(names->begin(), names->end());
    if (names->size() > kMaxCandidatesPerFolder) names->resize(kMaxCandidatesPerFolder);
    for (const auto& name : *names) {
      if (!name.ends_with(".desktop")) continue;
      auto text = env.read_file(folder / name, kMaxDesktopEntryBytes, os::Follow::Yes);
      if (!text) continue;
      if (auto path = desktop_entry_path(*text)) out.push_back(std::move(*path));
    }
  }
  return out;
}

}  // namespace native_runtime::core::scan_safety
