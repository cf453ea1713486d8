#pragma once
// File helpers: atomic replacement of a file's content (the one
// implementation, over an Env), publishing a finished output without
// overwriting anything, the hidden temporary output name, private
// (owner-only) folders and files, and input files that can only be regular.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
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

// Why an input file was not opened.
struct InputOpenError {
  // Not a regular file: a folder, FIFO, device or socket, or a final link
  // when links are not followed.
  bool not_regular = false;
  // Otherwise the failed call's errno.
  int code = 0;
};

// A regular file open for reading, read no further than the size fstat gave
// when it was opened: a file that keeps growing still comes to an end.
class InputFile {
 public:
  int fd() const { return fd_.get(); }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // One read of up to buffer.size() bytes, never past size(): the count, 0
  // at that bound or at the end of a file that shrank. EINTR is retried.
  OsResult<std::size_t> read_some(std::span<std::uint8_t> buffer);
  // Reads until `buffer` is full or the input ends: the count.
  OsResult<std::size_t> read_full(std::span<std::uint8_t> buffer);
  // The size the file has now, to tell whether it changed while read.
  OsResult<std::uint64_t> current_size() const;

  // Takes `fd` when fstat finds a regular file, bounded by its size now.
  static std::expected<InputFile, InputOpenError> adopt(UniqueFd fd);

 private:
  InputFile(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size), left_(size) {}
  UniqueFd fd_;
  std::uint64_t size_ = 0;
  std::uint64_t left_ = 0;
};

// Opens `path` as an input file. Anything that is not a regular file by its
// name is refused unopened; O_NONBLOCK keeps one swapped in meanwhile (a FIFO
// without a writer, a device) from holding the open, and fstat refuses it
// (O_NONBLOCK is cleared again for the reads). A final link is followed only
// with Follow::Yes. A job checks its cancel flag before this: the open is its last
// step before reading.
std::expected<InputFile, InputOpenError> open_input_file(const std::filesystem::path& path,
                                                          Follow follow = Follow::No);

}  // namespace os
