#pragma once
// File helpers: atomic replacement of a file's content (the one
// implementation, over an Env), publishing a finished output without
// overwriting anything, the hidden temporary output name, and private
// (owner-only) folders and files.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/env.h"
#include "os/fd.h"

namespace os {

struct ReplaceOptions {
  // The new file gets exactly this mode.
  std::uint32_t mode = 0644;
  // The temporary sibling's name; empty: ".<name>.tmp-<pid>-<counter>",
  // tried again under the next counter while the name is taken.
  std::string temporary_name;
  // Whether a failed sync of the folder after the rename fails the call (the
  // rename has happened either way).
  bool folder_sync_required = true;
};

// Replaces `target`'s content as one step, through `env`: a temporary sibling
// in the same folder (created exclusively), written, synced, closed, renamed
// over the target, and the folder synced. On any failure before the rename the
// temporary is removed and the target keeps its old content. The error is the
// failing call's errno.
OsStatus replace_file_atomically(Env& env, const std::filesystem::path& target, std::string_view content,
                                 const ReplaceOptions& options = {});
// The same with the content written by `write` into the open temporary; an
// error from it aborts the replacement.
OsStatus replace_file_atomically_with(Env& env, const std::filesystem::path& target,
                                      const std::function<OsStatus(WritableFile&)>& write,
                                      const ReplaceOptions& options = {});

// The same inside an open folder: the temporary sibling, the rename over
// `name` and the sync all go through `folder`, never through its path.
OsStatus replace_file_atomically(Folder& folder, std::string_view name, std::string_view content,
                                 const ReplaceOptions& options = {});

// Writes every byte, retrying short writes.
OsStatus write_all(WritableFile& file, std::string_view data);

// Moves the finished file `from` to `to` unless `to` exists, which is an error
// (EEXIST) and is never overwritten. Filesystems without no-replace rename get
// a hard link then an unlink of `from`, which refuses an existing target the
// same way.
OsStatus publish_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// The link-then-unlink form on its own (the fallback above).
OsStatus publish_by_link(const std::filesystem::path& from, const std::filesystem::path& to);
// Moves the finished folder `from` to `to` unless `to` exists (EEXIST), which
// is never replaced, not even an empty folder. Without no-replace rename a
// folder cannot be linked: the fallback checks for `to`, then renames.
OsStatus publish_folder_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// ".plovarix-<tool>-<pid>-<nanoseconds since 1970>-<counter><extension>"; the
// counter is per process and starts at 0. `extension` is appended as given
// (".png", or empty).
std::string hidden_temp_output_name(std::string_view tool, std::string_view extension);

// Creates `path` (and missing parents, with default modes) as a 0700 folder.
// An existing folder must be a real folder owned by this user; it is set to 0700.
base::Status create_private_dir(const std::filesystem::path& path);
// Creates a new 0600 file for writing; fails if anything exists at `path`,
// a symbolic link included.
base::Result<UniqueFd> create_private_file(const std::filesystem::path& path);

// Opens for reading without following a symbolic link in the last component,
// so a check made on the path holds for what is read.
base::Result<UniqueFd> open_read_no_follow(const std::filesystem::path& path);
// Opens a folder (O_DIRECTORY) without following a final symbolic link, for
// openat() calls below it.
base::Result<UniqueFd> open_dir_no_follow(const std::filesystem::path& path);
// Opens `name` below the open folder `dir_fd` for reading, not following a link.
base::Result<UniqueFd> open_read_at_no_follow(int dir_fd, const std::string& name);
// A whole file read through open_read_no_follow.
base::Result<std::string> read_file_no_follow(const std::filesystem::path& path);

}  // namespace os
