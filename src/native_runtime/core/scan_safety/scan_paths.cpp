/*
 * Decides which folders and files scans may touch, using two kinds of check. The skip rules work
 * on a path or a bare name while a walk runs, and the validators admit one scan root or one file
 * and hand back its canonical path. A validator first refuses links in the path as given, then
 * canonicalises, and applies the protection rules to the canonical form. The recycle validator
 * also applies the walk's file rule, so a file the walk would leave alone is refused there too.
 */
#include "native_runtime/core/scan_safety/scan_paths.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <limits>

#include "base/seams.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/scan_safety/path_parts.h"
#include "os/env.h"
#include "os/file_attributes.h"
#include "os/mounts.h"

namespace native_runtime::core::scan_safety {
namespace {

// Folders of builds, caches, version control and the system's own.
constexpr auto kSkippedDirNames = std::to_array<std::string_view>({
    "tmp", "efi", ".git", "dist", "venv", "temp", "boot", "build", ".venv", "cache", "target", ".cache", "winsxs",
    "appdata", "recovery", "system32", "syswow64", "config.msi", "systemapps", "__pycache__", "node_modules",
    "apprepository"});

// Lower case and without the dot, to match the lowered text after a name's last dot.
constexpr auto kProtectedExtensions =
    std::to_array<std::string_view>({"sys", "dll", "ocx", "efi", "cat", "cpl", "drv", "mui", "msu", "cab"});

constexpr auto kProtectedFileNames = std::to_array<std::string_view>({
    "bootmgr", "bootnxt", "memory.dmp", "pagefile.sys", "hiberfil.sys", "swapfile.sys", "bootsect.bak",
    "dumpstack.log", "dumpstack.log.tmp"});

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

std::filesystem::path as_path(std::string_view text) { return std::filesystem::path(std::string(text)); }

// The last component when it is a name; none for a root or a path ending in "..".
std::optional<std::string_view> final_name(std::string_view path, PathStyle style) {
  const auto split = split_path(path, style);
  if (split.parts.empty() || split.parts.back().kind != PartKind::Normal) return std::nullopt;
  return split.parts.back().text;
}

std::string_view posix_final_name(std::string_view path) { return final_name(path, PathStyle::Posix).value_or(""); }

// Tests make every canonicalisation (first) or every metadata read of a
// canonical path (second) fail with an errno; 0: it works.
base::Seam<std::pair<int, int>> resolve_failures{"scan-safety.resolve-failures", {0, 0}};

os::OsResult<std::string> canonical(std::string_view path) {
  if (const int error = resolve_failures.get().first) return os::os_fail(error);
  return os::canonical_path(path);
}

os::OsResult<os::FileInfo> followed_info(os::Env& env, const std::string& path) {
  if (const int error = resolve_failures.get().second) return os::os_fail(error);
  return env.file_info(as_path(path), os::Follow::Yes);
}

}  // namespace

// Drive roots are settled first, so "D:\" can pass where "C:\" is protected; under POSIX "/" is
// protected every time. A rooted path without a name, such as "/.." or "\\srv\share", is protected
// next, and the rest is left to the system path rules.
bool is_protected_scan_path(os::Env& env, std::string_view path, PathStyle style) {
  const auto split = split_path(path, style);
  if (split.is_drive_root()) return is_system_drive_root(env, path, style);
  // Rooted means the first part is a prefix or a root. A relative path goes straight to the system
  // path rules.
  const bool rooted = !split.parts.empty() && split.parts.front().kind != PartKind::Current &&
                      split.parts.front().kind != PartKind::Parent && split.parts.front().kind != PartKind::Normal;
  if (rooted && !split.has_normal_name()) return true;
  return is_protected_system_path(env, path, style);
}

bool is_skipped_scan_dir_name(std::string_view name) {
  return base::is_valid_utf8(name) && among(kSkippedDirNames, base::ascii_lower(name));
}

bool should_skip_scan_dir(os::Env& env, std::string_view folder, std::string_view scan_root, std::uint64_t& skipped,
                          PathStyle style) {
  // The scan root is excused from the path rule, so a walk from an admitted "/" can start, while
  // "/usr" below it is still skipped. The name rule that follows has no such exception.
  bool skip = !payload::paths_equal(folder, scan_root, style) && is_protected_scan_path(env, folder, style);
  if (!skip) {
    const auto name = final_name(folder, style);
    skip = name && is_skipped_scan_dir_name(*name);
  }
  if (skip && skipped != std::numeric_limits<std::uint64_t>::max()) ++skipped;
  return skip;
}

bool is_protected_file_name(std::string_view name) {
  const std::string lowered = base::ascii_lower(name);
  const auto dot = name.rfind('.');
  // A dot in first place starts a hidden name, so ".sys" has no extension, while "a.b.DLL" has
  // "dll". The offset found in the original name is used on the lowered one, so lowering must keep
  // byte positions.
  if (dot != std::string_view::npos && dot != 0 && base::is_valid_utf8(name) &&
      among(kProtectedExtensions, std::string_view(lowered).substr(dot + 1))) {
    return true;
  }
  return among(kProtectedFileNames, lowered);
}

bool should_skip_scan_file(os::Env& env, std::string_view path, std::uint32_t attributes) {
  if (path.find('\0') != std::string_view::npos) return true;
  // Read afresh without following links: `attributes` may have been read through a link and so
  // describe its target, and this stat is what reveals the link itself.
  auto own = env.file_info(as_path(path), os::Follow::No);
  if (!own) return true;
  const std::string_view name = posix_final_name(path);
  if ((attributes & os::kAttributeReadOnly) != 0) return true;
  if ((os::attributes_of(*own, name).bits & os::kAttributeReparsePoint) != 0) return true;
  if (is_protected_file_name(name)) return true;
  return (attributes & os::kProtectionMask) != 0;
}

base::Result<std::string> validate_scan_folder(os::Env& env, std::string_view folder, bool allow_system_drive_root) {
  if (folder.find('\0') != std::string_view::npos) return failure(kInvalidScanFolder);
  // Must run on the text as given, since canonicalising resolves links away and leaves nothing to
  // refuse.
  if (auto local = ensure_local_real_path(env, folder); !local) return std::unexpected(local.error());
  // The local variable hides the function of the same name, even in its own initialiser, so the
  // call has to be qualified.
  auto canonical = scan_safety::canonical(folder);
  if (!canonical) return failure(std::string(kScanFolderAccess) + canonical.error().text());
  auto info = env.file_info(as_path(*canonical), os::Follow::Yes);
  if (!info || info->kind != os::FileKind::Directory) return failure(kScanTargetNotFolder);
  if (!is_protected_scan_path(env, *canonical)) return *canonical;
  // The flag lifts the block for the root alone; "/usr" or "/etc" is still refused with it set.
  if (allow_system_drive_root && is_system_drive_root(env, *canonical)) return *canonical;
  return failure(kSystemDriveRootBlocked);
}

base::Result<std::string> validate_duplicate_scan_root(os::Env& env, std::string_view root) {
  if (root.find('\0') != std::string_view::npos) return failure(kInvalidScanFolder);
  os::MountTable table;
  // One table serves both the local check and the mount point comparison below, so both judge the
  // same state of the mounts.
  if (auto read = os::read_mount_table(env)) table = std::move(*read);
  if (auto local = ensure_local_real_path(env, table, root); !local) return std::unexpected(local.error());
  auto canonical = scan_safety::canonical(root);
  if (!canonical) return failure(std::string(kScanDriveAccess) + canonical.error().text());
  auto info = env.file_info(as_path(*canonical), os::Follow::Yes);
  if (!info || info->kind != os::FileKind::Directory) return failure(kScanTargetNotDriveRoot);
  // A folder inside a mounted disk differs from its mount point: with a disk at /mnt/data,
  // /mnt/data/x is refused and /mnt/data passes.
  if (os::drive_root_of(table, *canonical) != *canonical) return failure(kScanTargetNotDriveRoot);
  return *canonical;
}

base::Result<RecycleTarget> validate_recycle_target(os::Env& env, std::string_view file,
                                                    std::optional<std::string_view> scope,
                                                    const os::MountTable* mounts) {
  if (file.find('\0') != std::string_view::npos) return failure(kInvalidFilePath);
  auto local = mounts ? ensure_local_real_path(env, *mounts, file) : ensure_local_real_path(env, file);
  if (!local) return std::unexpected(local.error());
  auto own = env.file_info(as_path(file), os::Follow::No);
  if (!own || own->kind == os::FileKind::Symlink) return failure(kLinksNotAllowed);
  auto canonical = scan_safety::canonical(file);
  if (!canonical) return failure(std::string(kFileAccess) + canonical.error().text());
  // Compared in canonical form, so ".." cannot lead out of the scope: /a/scan/../b/x becomes
  // /a/b/x, which is outside /a/scan.
  if (scope && !payload::path_starts_with(*canonical, *scope, PathStyle::Posix)) return failure(kOutsideScanScope);
  auto info = followed_info(env, *canonical);
  if (!info) return failure(std::string(kFileMetadataAccess) + info.error().text());
  // Folders, and FIFOs and device nodes too: the Trash takes files.
  if (info->kind != os::FileKind::Regular) return failure(kNotRegularFile);
  // Built from the canonical file's metadata and name, as the file rule expects its caller to have
  // read the attributes.
  const auto attributes = os::attributes_of(*info, posix_final_name(*canonical));
  if (is_protected_scan_path(env, *canonical) || should_skip_scan_file(env, *canonical, attributes.bits))
    return failure(kProtectedFilePath);
  // Size and stamp come from the same read, so they describe the file at one moment.
  return RecycleTarget{std::move(*canonical), info->size, os::stamp_of(*info)};
}

}  // namespace native_runtime::core::scan_safety
