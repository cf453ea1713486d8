#pragma once
// The checks that keep the file tools (duplicates, large files, clean-up,
// batch rename, disk space) on local disks and away from links, from files
// with several hard links, from the system's and programs' folders and from
// installed programs. Each is a plain function: variables and the mount
// table are read from the Env at every call, nothing is kept between calls.
//
// Paths are POSIX. The rules written for Windows path text (drive letters,
// "\\?\" prefixes, the Windows folder variables) are kept as pure functions
// under PathStyle::Windows, where the program's own tables of cases run.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/mounts.h"
#include "payload/batch_rename_moves.h"
#include "payload/path_rules.h"

namespace os {
class Env;
}

namespace native_runtime::core::scan_safety {

using payload::kNativePathStyle;
using payload::PathStyle;
// [volume, index]: the device and inode of a file with exactly one link.
using FileIdentity = payload::batch_rename::FileIdentity;

inline constexpr std::string_view kAbsolutePathRequired = "An absolute local path is required";
inline constexpr std::string_view kLocalDrivesOnly = "Only local drive paths are supported";
inline constexpr std::string_view kLinksNotAllowed = "Links and reparse points are not allowed";
inline constexpr std::string_view kCannotInspectIdentity = "Cannot inspect file identity";
inline constexpr std::string_view kHardLinkedFile = "Protected hard-linked file";

// The two checks on text alone: an absolute path ("C:x" and "\Temp" are not),
// and for Windows text one on a drive ("C:" or "\\?\C:"), so shares, device
// and volume paths are refused.
std::optional<std::string_view> local_path_form_error(std::string_view path, PathStyle style);

// A local path with no link on it: absolute; held by a mount that is no
// network file system; then the path and every folder above it up to "/" read
// with lstat, and one that cannot be read (missing included) or is a link
// fails with kLinksNotAllowed.
base::Status ensure_local_real_path(os::Env& env, std::string_view path);
// The same against a mount table the caller read once.
base::Status ensure_local_real_path(os::Env& env, const os::MountTable& table, std::string_view path);

// The identity of the file `path` names (links followed): kCannotInspectIdentity
// when it cannot be read or is a folder, kHardLinkedFile unless it has one link.
base::Result<FileIdentity> read_file_identity(os::Env& env, std::string_view path);

// Whether the path lies in a folder the tools never touch. Windows text: a
// component named as one of Windows's system folders (in any ASCII case:
// "windows", "recovery", "$recycle.bin", ...) anywhere in it, or a folder the
// Windows variables name (SystemRoot, ProgramFiles, APPDATA, OneDrive, ...).
// POSIX paths, where those names are just words: the system's top folders
// (/usr, /etc, /boot, ...), /var's state, cache, log and spool folders, the
// Trash folders of the disks, the XDG config, data and state folders and
// ~/snap.
bool is_protected_system_path(os::Env& env, std::string_view path, PathStyle style = kNativePathStyle);

// The POSIX rule of is_protected_system_path for a walk: the variables and
// folders it depends on are read once, when the rules are made, and a
// folder's answer is worked out once for all the entries listed in it.
class ProtectedPathRules {
 public:
  explicit ProtectedPathRules(os::Env& env);

  // is_protected_system_path(env, path) for an absolute POSIX path.
  bool covers(std::string_view path) const;

  class Folder {
   public:
    // covers(folder + "/" + name) for one plain entry name of the folder.
    bool covers_entry(std::string_view name) const;

   private:
    friend class ProtectedPathRules;
    bool covered_ = false;
    bool root_ = false;
    bool var_ = false;
    // Names that make a protected folder when found right here.
    std::vector<std::string> protected_children_;
  };
  // The answers for the entries of the absolute folder `path`.
  Folder folder(std::string_view path) const;

 private:
  std::vector<std::vector<std::string>> within_;  // the protected folders' names
};

// Windows text: "C:\" always, another drive root when SystemDrive names its
// letter. POSIX: "/" alone.
bool is_system_drive_root(os::Env& env, std::string_view path, PathStyle style = kNativePathStyle);

// Where installed programs live, as candidate texts; the system's source
// reads every folder under /opt, the flatpak app folders (system and the
// user's), the snap folders and the Path= keys of the XDG desktop entries.
using InstallLocationSource = std::function<std::vector<std::string>()>;
std::vector<std::string> system_install_location_candidates(os::Env& env);
// The candidates trimmed of white space and then of double quotes, kept when
// absolute, an existing folder, canonical, below a root and free of links;
// in component order without repeats. Never fails.
std::vector<std::string> collect_install_locations(os::Env& env, const InstallLocationSource& source);
std::vector<std::string> collect_install_locations(os::Env& env);

// Whether `path` is `base` or lies below it, component by component, each
// compared after full Unicode lower-casing (prefixes as written).
bool path_starts_with_ignoring_case(std::string_view base, std::string_view path,
                                    PathStyle style = kNativePathStyle);

// Full Unicode lower-casing (ICU, root locale); invalid UTF-8 becomes U+FFFD.
std::string full_lower(std::string_view text);

}  // namespace native_runtime::core::scan_safety
