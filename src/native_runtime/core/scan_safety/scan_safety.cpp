/*
 * Holds the path rules that scans and installed-program lookups rest on: what belongs to the
 * system, what counts as a local path free of links, and when two files are the same. POSIX
 * protection compares names after resolving dots in the text alone, whereas Windows protection
 * matches folder names at every depth and then the folders named by environment variables.
 * ProtectedPathRules answers the POSIX question from folders read once, for callers with many
 * paths. The local check walks from the path up to the root, and install locations pass through it
 * before they are sorted and made unique.
 */
#include "native_runtime/core/scan_safety/scan_safety.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/scan_safety/install_sources.h"
#include "native_runtime/core/scan_safety/path_parts.h"
#include "os/dir_handle.h"
#include "os/env.h"

namespace native_runtime::core::scan_safety {
namespace {

// Windows's own folders, matched against every component after ASCII lower-casing.
constexpr auto kProtectedNames = std::to_array<std::string_view>({
    "efi", "boot", "windows", "appdata", "recovery", "msocache", "config.msi", "windows.old", "programdata",
    "windowsapps", "$winreagent", "$recycle.bin", "$windows.~bt", "$windows.~ws", "program files",
    "program files (x86)", "documents and settings", "system volume information"});

// The variables that name protected folders, in the order they are consulted.
constexpr auto kProtectedVariables = std::to_array<std::string_view>({
    "SystemRoot", "windir", "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "ProgramData", "APPDATA",
    "LOCALAPPDATA", "OneDrive", "OneDriveConsumer", "OneDriveCommercial"});

// The system's own folders where Linux keeps them: directly under "/" the
// system and its programs, and under /var its state, caches, logs and
// queues. Windows's folder names mean nothing elsewhere here: a user's
// ~/Documents/Recovery or /srv/windows is the user's.
constexpr auto kSystemTopFolders = std::to_array<std::string_view>({
    "bin", "boot", "dev", "efi", "etc", "lib", "lib32", "lib64", "libx32", "lost+found", "proc", "run", "sbin",
    "snap", "sys", "usr"});
// Matched against the second component, so /var/www is not covered by this table.
constexpr auto kSystemVarFolders =
    std::to_array<std::string_view>({"backups", "cache", "lib", "lock", "log", "run", "spool"});

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

// The Windows text of a path for the variable rule: "/" as "\", lower-cased.
std::string backslash_lower(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '/', '\\');
  return full_lower(out);
}

// The path must equal the variable's folder or continue with a separator: "C:/ProgramData/"
// becomes "c:\programdata", which covers "c:\programdata\x" but not "c:\programdata2".
bool variable_protects(os::Env& env, std::string_view name, std::string_view lowered_path) {
  const auto value = env.variable(name);
  if (!value || !base::is_valid_utf8(*value)) return false;
  std::string folder(*value);
  std::replace(folder.begin(), folder.end(), '/', '\\');
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  folder = full_lower(folder);
  // A value of separators alone ends up empty here, and would otherwise match every path that
  // begins with "\".
  if (folder.empty()) return false;
  if (lowered_path == folder) return true;
  return lowered_path.size() > folder.size() && lowered_path.starts_with(folder) &&
         lowered_path[folder.size()] == '\\';
}

// The names of an absolute POSIX path with "." dropped and ".." taken back,
// as the text reads (links are not looked at).
std::vector<std::string_view> lexical_names(std::string_view path) {
  // "/a/./b/../c" gives a, c. A ".." with nothing left to take back is dropped, so the path stays
  // at the root.
  std::vector<std::string_view> names;
  for (const auto& part : split_path(path, PathStyle::Posix).parts) {
    if (part.kind == PartKind::Normal) names.push_back(part.text);
    else if (part.kind == PartKind::Parent && !names.empty()) names.pop_back();
  }
  return names;
}

// Comparing whole names keeps "/home/u/.configs" from counting as inside "/home/u/.config".
bool lexically_within(std::string_view path, const std::optional<std::filesystem::path>& folder) {
  if (!folder) return false;
  const auto base = lexical_names(folder->native());
  const auto names = lexical_names(path);
  return base.size() <= names.size() && std::equal(base.begin(), base.end(), names.begin());
}

// The Trash of a disk (".Trash", ".Trash-1000"), in the freedesktop layout.
bool is_trash_name(std::string_view name) {
  if (name == ".Trash") return true;
  // all_of holds for an empty range, so the bare ".Trash-" has to be refused by its length of 7.
  if (!name.starts_with(".Trash-") || name.size() == 7) return false;
  return std::all_of(name.begin() + 7, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The folders a POSIX path must not lie in, beyond the fixed names.
std::vector<std::filesystem::path> protected_folders(os::Env& env) {
  std::vector<std::filesystem::path> folders;
  for (auto folder : {env.config_home_dir(), env.roaming_app_data_dir(), env.local_app_data_dir()})
    if (folder) folders.push_back(std::move(*folder));
  if (const auto home = env.home_dir()) folders.push_back(*home / "snap");
  return folders;
}

bool in_linux_system_folder(os::Env& env, std::string_view path) {
  if (!path.starts_with('/')) return false;
  const auto names = lexical_names(path);
  if (!names.empty() && among(kSystemTopFolders, names.front())) return true;
  if (names.size() >= 2 && names.front() == "var" && among(kSystemVarFolders, names[1])) return true;
  if (std::any_of(names.begin(), names.end(), is_trash_name)) return true;
  for (const auto& folder : protected_folders(env))
    if (lexically_within(path, folder)) return true;
  return false;
}

}  // namespace

// Reads the environment's folders once. An object built earlier does not notice later changes to
// those variables, and its answers need no Env.
ProtectedPathRules::ProtectedPathRules(os::Env& env) {
  for (const auto& folder : protected_folders(env)) {
    std::vector<std::string> names;
    // The names are views into `folder`, which ends with this loop's list, so they are copied into
    // strings of their own.
    for (auto name : lexical_names(folder.native())) names.emplace_back(name);
    within_.push_back(std::move(names));
  }
}

// Repeats the rules of in_linux_system_folder with the stored folders. A rule changed in one must
// be changed in the other, or the two give different answers for the same path.
bool ProtectedPathRules::covers(std::string_view path) const {
  if (!path.starts_with('/')) return false;
  const auto names = lexical_names(path);
  if (!names.empty() && among(kSystemTopFolders, names.front())) return true;
  if (names.size() >= 2 && names.front() == "var" && among(kSystemVarFolders, names[1])) return true;
  if (std::any_of(names.begin(), names.end(), is_trash_name)) return true;
  for (const auto& base : within_)
    if (base.size() <= names.size() && std::equal(base.begin(), base.end(), names.begin())) return true;
  return false;
}

// Prepares one folder so that its entries can be judged by name alone, without splitting a full
// path for each. With /home/u/.config protected, the folder "/home/u" gets ".config" as a
// protected child; a base that is two or more levels deeper is left for the folders in between.
ProtectedPathRules::Folder ProtectedPathRules::folder(std::string_view path) const {
  Folder out;
  out.covered_ = covers(path);
  if (!path.starts_with('/')) return out;
  const auto names = lexical_names(path);
  out.root_ = names.empty();
  out.var_ = names.size() == 1 && names.front() == "var";
  for (const auto& base : within_)
    if (base.size() == names.size() + 1 && std::equal(names.begin(), names.end(), base.begin()))
      out.protected_children_.push_back(base.back());
  return out;
}

// For an absolute folder and an ordinary entry name, this agrees with covers() on the joined path.
// A covered folder covers whatever it holds.
bool ProtectedPathRules::Folder::covers_entry(std::string_view name) const {
  if (covered_ || is_trash_name(name)) return true;
  if (root_ && among(kSystemTopFolders, name)) return true;
  if (var_ && among(kSystemVarFolders, name)) return true;
  return std::find(protected_children_.begin(), protected_children_.end(), name) != protected_children_.end();
}

// The root locale keeps the result independent of the user's language; Turkish rules, for
// instance, would lower "I" to a dotless letter and break comparisons.
std::string full_lower(std::string_view text) {
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  return lowered;
}

// Looks at the text alone. Under Windows, a server share or device path is absolute but still
// refused for lacking a drive letter; under POSIX, whether a path is local is left to the mount
// table.
std::optional<std::string_view> local_path_form_error(std::string_view path, PathStyle style) {
  if (!payload::path_is_absolute(path, style)) return kAbsolutePathRequired;
  if (style == PathStyle::Windows) {
    const auto prefix = split_path(path, style).prefix;
    if (prefix != PrefixKind::Disk && prefix != PrefixKind::VerbatimDisk) return kLocalDrivesOnly;
  }
  return std::nullopt;
}

// Reads the mount table on each call. Callers with many paths should read it once and use the
// overload below.
base::Status ensure_local_real_path(os::Env& env, std::string_view path) {
  os::MountTable table;
  if (auto read = os::read_mount_table(env)) table = std::move(*read);
  return ensure_local_real_path(env, table, path);
}

base::Status ensure_local_real_path(os::Env& env, const os::MountTable& table, std::string_view path) {
  if (auto error = local_path_form_error(path, PathStyle::Posix)) return failure(*error);
  // An unread table holds nothing, so every path counts as remote.
  if (os::path_is_remote(table, path)) return failure(kLocalDrivesOnly);
  // A C string ends at its first NUL, so the stat below would check a shorter path than the text
  // names.
  if (path.find('\0') != std::string_view::npos) return failure(kLinksNotAllowed);
  // The path itself, then each folder above it, up to the root; never with a
  // trailing "/", which would have lstat follow a final link.
  const auto trimmed = [](std::string_view text) {
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    return text;
  };
  // "/a/b/" is checked as "/a/b", "/a" and "/". The path is known to be absolute, so a slash is
  // always found and each step is shorter, which brings the loop to "/".
  std::string_view at = trimmed(path);
  while (true) {
    auto info = env.file_info(std::filesystem::path(std::string(at)), os::Follow::No);
    // A failed stat is refused just like a link, so the path and every folder above it must exist.
    if (!info || info->kind == os::FileKind::Symlink) return failure(kLinksNotAllowed);
    if (at == "/") return base::ok();
    const auto slash = at.find_last_of('/');
    at = trimmed(slash == 0 ? std::string_view("/") : at.substr(0, slash));
  }
}

base::Result<FileIdentity> read_file_identity(os::Env& env, std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return failure(kCannotInspectIdentity);
  auto info = env.file_info(std::filesystem::path(std::string(path)), os::Follow::Yes);
  if (!info || info->kind == os::FileKind::Directory) return failure(kCannotInspectIdentity);
  // With a second hard link, one device and inode pair would stand for several paths and no longer
  // single out one file.
  if (info->link_count != 1) return failure(kHardLinkedFile);
  return FileIdentity{info->device, info->inode};
}

bool is_protected_system_path(os::Env& env, std::string_view path, PathStyle style) {
  if (style == PathStyle::Posix) return in_linux_system_folder(env, path);
  // Names are matched at any depth, so "D:\old\Windows\x" is protected as well.
  for (const auto& part : split_path(path, style).parts) {
    if (part.kind != PartKind::Normal) continue;
    if (among(kProtectedNames, base::ascii_lower(base::utf8_lossy(part.text)))) return true;
  }
  const std::string lowered = backslash_lower(payload::display_path_string(path));
  for (auto name : kProtectedVariables)
    if (variable_protects(env, name, lowered)) return true;
  return false;
}

bool is_system_drive_root(os::Env& env, std::string_view path, PathStyle style) {
  const auto split = split_path(path, style);
  if (!split.is_drive_root()) return false;
  if (style == PathStyle::Posix) return true;
  const std::string_view prefix = split.parts.front().text;
  // Both drive forms end in the letter and a colon, so the second character from the end is the
  // letter: "\\?\D:" gives "d".
  const char letter = base::ascii_lower(prefix.substr(prefix.size() - 2, 1)).front();
  if (letter == 'c') return true;
  auto drive = env.variable("SystemDrive");
  // An unset or unreadable variable falls back to C:, while one that is set but empty names no
  // further drive. C itself has already been accepted above.
  if (!drive || !base::is_valid_utf8(*drive)) drive = "C:";
  if (drive->empty()) return false;
  return base::ascii_lower(drive->substr(0, 1)).front() == letter;
}

// Compares part by part, so "C:\Data" is a start of "c:\data\x" but not of "C:\Database". Dots are
// not resolved, and an empty base matches every path.
bool path_starts_with_ignoring_case(std::string_view base, std::string_view path, PathStyle style) {
  const auto base_parts = split_path(base, style).parts;
  const auto path_parts = split_path(path, style).parts;
  if (base_parts.size() > path_parts.size()) return false;
  for (std::size_t i = 0; i < base_parts.size(); ++i) {
    if (full_lower(base_parts[i].text) != full_lower(path_parts[i].text)) return false;
  }
  return true;
}

std::vector<std::string> system_install_location_candidates(os::Env& env) {
  return read_install_location_candidates(env);
}

std::vector<std::string> collect_install_locations(os::Env& env, const InstallLocationSource& source) {
  // Read once and used for all candidates, each of which is checked twice below.
  os::MountTable table;
  if (auto read = os::read_mount_table(env)) table = std::move(*read);
  std::vector<std::string> kept;
  for (const auto& candidate : source()) {
    const std::string lossy = base::utf8_lossy(candidate);
    std::string text(base::trim_unicode(lossy));
    while (!text.empty() && text.front() == '"') text.erase(0, 1);
    while (!text.empty() && text.back() == '"') text.pop_back();
    if (!payload::path_is_absolute(text, PathStyle::Posix) || text.find('\0') != std::string::npos) continue;
    auto info = env.file_info(std::filesystem::path(text), os::Follow::Yes);
    if (!info || info->kind != os::FileKind::Directory) continue;
    auto canonical = os::canonical_path(text);
    // The root as an install location would contain every path.
    if (!canonical || *canonical == "/") continue;
    // A value reached through a link is dropped with the link, as the
    // canonical form alone would hide it.
    if (!ensure_local_real_path(env, table, *canonical) || !ensure_local_real_path(env, table, text)) continue;
    kept.push_back(std::move(*canonical));
  }
  // std::unique drops equal neighbours only, so the sort has to come first and place paths that
  // compare equal side by side.
  std::sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) {
    return payload::compare_paths_by_components(a, b, PathStyle::Posix) < 0;
  });
  kept.erase(std::unique(kept.begin(), kept.end(),
                         [](const std::string& a, const std::string& b) {
                           return payload::paths_equal(a, b, PathStyle::Posix);
                         }),
             kept.end());
  return kept;
}

std::vector<std::string> collect_install_locations(os::Env& env) {
  return collect_install_locations(env, [&env] { return system_install_location_candidates(env); });
}

}  // namespace native_runtime::core::scan_safety
