#pragma once
// The desktop's Trash, as the freedesktop Trash specification lays it out,
// standing in for the Recycle Bin: the home trash ($XDG_DATA_HOME/Trash) for
// files on its device, else the trash at the top folder of the file's own
// file system ($topdir/.Trash/$uid under a sticky .Trash, else
// $topdir/.Trash-$uid). A move never copies and never deletes: a file that
// cannot be moved stays where it is.
//
// Every folder is opened with no link on its path and worked on through its
// descriptor; the file is found again by its stamp right before the rename.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "os/dir_handle.h"
#include "os/env.h"

namespace os {

struct TrashOwner {
  // The user whose trash is used (the clean-up runs as root for a user).
  std::uint32_t uid = 0;
  // That user's home trash; none: $XDG_DATA_HOME/Trash of the Env, else
  // ~/.local/share/Trash.
  std::optional<std::filesystem::path> home_trash;
};
// The current user, with the Env's home trash.
TrashOwner current_trash_owner();

enum class TrashFailure {
  // No trash folder can take the file (none usable on its file system).
  NoTrash,
  // The file is not the one the caller checked: moved, replaced or changed.
  Changed,
  // A system call failed; `code` says which errno.
  Failed,
};

struct TrashError {
  TrashFailure failure = TrashFailure::Failed;
  int code = 0;
};

struct TrashedFile {
  std::filesystem::path trash_files;  // the trash's files folder
  std::string name;                    // the file's name there
  bool home = false;
};

struct TrashHooks {
  // Called once the info file is written, before the file is looked at again.
  std::function<void()> before_stamp_check;
};

// Moves the file at the absolute `path` (no link on it) to the trash when
// its stat still equals `stamp`.
std::expected<TrashedFile, TrashError> move_to_trash(Env& env, std::string_view path, const FileStamp& stamp,
                                                      const TrashOwner& owner = current_trash_owner(),
                                                      const TrashHooks& hooks = {});

// The ".trashinfo" text for a file (its Path= percent-encoded with "/" kept)
// deleted at the local time `deleted` (seconds since 1970).
std::string trash_info_text(std::string_view original_path, std::int64_t deleted);
// RFC 2396 escaping as trash info files use it: unreserved bytes and "/"
// kept, every other byte as %XX.
std::string percent_encode_path(std::string_view path);
// The original path of an info file's text; none without a [Trash Info]
// group or its Path= key, or with a bad escape.
std::optional<std::string> trash_info_original_path(std::string_view text);

// The n-th name tried for `name` in a trash: n = 1 the name itself, then
// "report.2.pdf", "report.3.pdf", ...
std::string trash_candidate_name(std::string_view name, unsigned n);

struct TrashSize {
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
};

// The home trash's folder of trashed files, made (0700, no link on the way)
// when the Trash was never used: the folder that holds what the Trash shows.
OsResult<std::filesystem::path> home_trash_files(Env& env, const TrashOwner& owner = current_trash_owner());

// The user's trashes: the home trash and the topdir trashes of the local
// mounts in the Env's mount table that exist and pass the checks.
std::vector<std::filesystem::path> existing_trashes(Env& env, const TrashOwner& owner = current_trash_owner());
// What their files folders hold (every entry below, links not followed).
TrashSize measure_trashes(Env& env, const TrashOwner& owner = current_trash_owner());
// Removes everything in their files folders, depth first and descriptor
// relative, then the info files of what was removed; what was freed.
TrashSize empty_trashes(Env& env, const TrashOwner& owner = current_trash_owner());

}  // namespace os
