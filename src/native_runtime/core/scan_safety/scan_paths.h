#pragma once
// The checks that admit a folder as a scan's root, a drive as a root of an
// all-drives scan and one file for the Trash, and the two skip rules the
// walking scans apply to every folder and file they meet. All plain
// functions; failures are the sentences the front end shows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/core/scan_safety/scan_safety.h"
#include "os/dir_handle.h"

namespace native_runtime::core::scan_safety {

inline constexpr std::string_view kInvalidScanFolder = "Invalid scan folder";
inline constexpr std::string_view kScanFolderAccess = "Cannot access scan folder: ";
inline constexpr std::string_view kScanTargetNotFolder = "Scan target must be a folder";
inline constexpr std::string_view kSystemDriveRootBlocked =
    "System drive root is blocked. Please choose a user folder such as Downloads, Desktop, Videos, or a project "
    "export folder.";
inline constexpr std::string_view kScanDriveAccess = "Cannot access scan drive: ";
inline constexpr std::string_view kScanTargetNotDriveRoot = "Scan target must be a drive root";
inline constexpr std::string_view kInvalidFilePath = "Invalid file path";
inline constexpr std::string_view kFileAccess = "Cannot access file: ";
inline constexpr std::string_view kOutsideScanScope = "File is outside the current scan scope";
inline constexpr std::string_view kFileMetadataAccess = "Cannot access file metadata: ";
inline constexpr std::string_view kNotRegularFile = "Target is not a regular file";
inline constexpr std::string_view kProtectedFilePath = "Protected file path is not allowed";

// Never a scan scope, a folder to enter or a file to recycle: the system
// drive's root, a rooted path without a single name, or a protected system
// path.
bool is_protected_scan_path(os::Env& env, std::string_view path, PathStyle style = kNativePathStyle);

// Whether a walk leaves `folder` out: a protected path other than the scan
// root itself, or a folder named like a build, cache or system folder (in any
// ASCII case; the root too). Each skip adds one to `skipped` (saturating).
bool should_skip_scan_dir(os::Env& env, std::string_view folder, std::string_view scan_root, std::uint64_t& skipped,
                          PathStyle style = kNativePathStyle);
// The name rule alone, on a folder's final name.
bool is_skipped_scan_dir_name(std::string_view name);

// Whether a walk leaves the file alone: its own stat cannot be read, it is a
// link, `attributes` (os/file_attributes.h, as the caller read them) have the
// read-only bit or meet kProtectionMask, or its name or extension is one of
// the system's files (pagefile.sys, *.dll, ...).
bool should_skip_scan_file(os::Env& env, std::string_view path, std::uint32_t attributes);
// The name and extension rules alone, on a file's final name.
bool is_protected_file_name(std::string_view name);

// A scan root: the canonical folder, or the sentence saying why not. The
// system drive's root passes only with `allow_system_drive_root`.
base::Result<std::string> validate_scan_folder(os::Env& env, std::string_view folder, bool allow_system_drive_root);

// A root of an all-drives duplicate scan: the canonical folder, which must be
// the mount point of its own file system.
base::Result<std::string> validate_duplicate_scan_root(os::Env& env, std::string_view root);

struct RecycleTarget {
  std::string path;  // canonical
  std::uint64_t size = 0;
  // What the move to the Trash must find again right before it moves.
  os::FileStamp stamp;
};
// One file for the Trash, within `scope` (a canonical folder) when given;
// against `mounts` when the caller read the mount table once for many files.
base::Result<RecycleTarget> validate_recycle_target(os::Env& env, std::string_view file,
                                                    std::optional<std::string_view> scope,
                                                    const os::MountTable* mounts = nullptr);

}  // namespace native_runtime::core::scan_safety
