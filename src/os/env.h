#pragma once
// The environment a tool depends on, behind one interface: environment
// variables and the folders they name, the running executable, the clock
// (wall, monotonic, waits and delayed tasks) and the file operations the tools
// use. Services hold an Env& given to them at assembly and never reach the
// process environment, the clock or the disk another way, so a test runs the
// real code on a configured SystemEnv (system_env.h) or on the in-memory fake
// of tests/support/fake_env.h.
//
// Code that must see real links (the path gate resolving a path on disk) takes
// the folders from its Env but resolves on the real file system; it is run on
// a SystemEnv in tests.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace os {

// A failed system call: the errno value, for callers whose error codes carry
// it, and its system text ("No space left on device (os error 28)").
struct OsError {
  int code = 0;
  std::string text() const;
};

template <class T>
using OsResult = base::Expected<T, OsError>;
using OsStatus = base::Expected<void, OsError>;

inline std::unexpected<OsError> os_fail(int code) { return std::unexpected(OsError{code}); }

enum class FileKind { Regular, Directory, Symlink, Other };

// Whether a final symbolic link is followed when a file is opened.
enum class Follow { No, Yes };

// What stat() tells of a path (lstat() unless a final link is followed).
struct FileInfo {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;   // permission bits (07777)
  std::uint32_t owner = 0;  // user id
  std::int64_t modified_ns = 0;
  // Which file it is: equal pairs are one file.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t link_count = 1;
  // The last change of the content or the inode, which no caller can set back.
  std::int64_t changed_ns = 0;
  // Where the file system keeps one.
  std::optional<std::int64_t> birth_ns;
};

// A new file open for writing.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // One write: how many bytes were taken, which may be fewer than given.
  virtual OsResult<std::size_t> write_some(std::string_view data) = 0;
  virtual OsStatus sync() = 0;
  // Cuts the file to `size` bytes and writes on from there.
  virtual OsStatus truncate(std::uint64_t size) = 0;
  // Writes on from `offset` (the file is not cut).
  virtual OsStatus seek(std::uint64_t offset) = 0;
  // Gives the file exactly `mode` (permission bits), whatever the umask.
  virtual OsStatus set_mode(std::uint32_t mode) = 0;
  // Reports a late write error; the file is closed either way.
  virtual OsStatus close() = 0;
};

// A file open for reading.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Up to buffer.size() bytes; 0 at the end of the file.
  virtual OsResult<std::size_t> read_some(std::span<char> buffer) = 0;
  // Up to buffer.size() bytes from `offset`, for readers that seek (an
  // archive's directory sits at its end); read_some's place is kept.
  virtual OsResult<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) = 0;
  // The file's size now.
  virtual OsResult<std::uint64_t> size() = 0;
};

// A folder held open. Every name given to it is one name inside it, and
// nothing goes through the folder's path again: a link swapped in for the
// folder, or for a folder above it, after it was opened cannot lead a call
// elsewhere. A final link is never followed unless a call says so.
class Folder {
 public:
  virtual ~Folder() = default;
  // Where the folder is now, as the system names it; ENOENT once removed.
  virtual OsResult<std::filesystem::path> location() const = 0;
  // The folder itself.
  virtual OsResult<FileInfo> info() const = 0;
  virtual OsResult<FileInfo> file_info(std::string_view name, Follow follow) = 0;
  // A new file with `mode` less the process's umask (outputs are the user's
  // files and get the user's own default); EEXIST when anything is there.
  virtual OsResult<std::unique_ptr<WritableFile>> create_file(std::string_view name, std::uint32_t mode) = 0;
  // A file for writing, made when missing (with `mode` less the umask), cut
  // to nothing when `truncate` is set; never through a link (ELOOP).
  virtual OsResult<std::unique_ptr<WritableFile>> open_for_writing(std::string_view name, std::uint32_t mode,
                                                                   bool truncate) = 0;
  // A regular file for reading, never a link, never blocking on a FIFO.
  virtual OsResult<std::unique_ptr<ReadableFile>> open_file(std::string_view name) = 0;
  // A second name, in `into`, for the file `from`: EEXIST when `to` is
  // taken, which is never replaced.
  virtual OsStatus link(std::string_view from, Folder& into, std::string_view to) = 0;
  // Moves `from` to `to` in `into`, replacing what is there (a file; a
  // folder only when both are empty folders).
  virtual OsStatus rename(std::string_view from, Folder& into, std::string_view to) = 0;
  // Moves `from` to `to` in `into` unless `to` exists (EEXIST); EINVAL where
  // the file system cannot rename without replacing.
  virtual OsStatus rename_no_replace(std::string_view from, Folder& into, std::string_view to) = 0;
  // Removes a file or a link (never a folder: EISDIR).
  virtual OsStatus remove(std::string_view name) = 0;
  // A folder inside this one, never through a link; made (mode 0777 less the
  // umask) when missing and `create` is set.
  virtual OsResult<std::unique_ptr<Folder>> open_folder(std::string_view name, bool create) = 0;
  // A new folder inside this one (mode less the umask): EEXIST when anything
  // has the name.
  virtual OsResult<std::unique_ptr<Folder>> make_folder(std::string_view name, std::uint32_t mode) = 0;
  // Removes an empty folder.
  virtual OsStatus remove_folder(std::string_view name) = 0;
  // The names inside (without "." and ".."), in no particular order.
  virtual OsResult<std::vector<std::string>> list() = 0;
  // Makes the names created, linked, renamed or removed here durable.
  virtual OsStatus sync() = 0;
};

// How Env::open_folder walks to a folder.
struct FolderOpen {
  // Folders missing on the way are made (0777 less the umask). Every name is
  // checked against the system's length limits first, so a path that cannot
  // be made leaves nothing behind.
  bool create = false;
  // No: every name of the path is opened without following a link, so a
  // link anywhere on the way fails the open (ELOOP) instead of leading it
  // elsewhere. Yes: links are followed as a path lookup would.
  Follow follow = Follow::No;
};

class Env {
 public:
  virtual ~Env() = default;

  // --- Variables and the executable.
  // The value of an environment variable; none when unset.
  virtual std::optional<std::string> variable(std::string_view name) const = 0;
  // What this Env sets (a value) or unsets (none) against the process's own
  // variables, for child processes (see apply_to_child in system_env.h).
  virtual std::vector<std::pair<std::string, std::optional<std::string>>> variable_overrides() const = 0;
  // The running executable (/proc/self/exe).
  virtual OsResult<std::filesystem::path> executable_path() const = 0;

  // --- Clock.
  // Wall-clock time since 1970.
  virtual std::uint64_t unix_time_nanos() const = 0;
  // Monotonic time, for deadlines and intervals.
  virtual std::uint64_t monotonic_millis() const = 0;
  // Blocks the calling thread for `duration`.
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
  // Runs `task` once on another thread after `delay`.
  virtual void schedule_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // --- Files. A final symbolic link is not followed unless a call says so:
  // opening one fails with ELOOP, and file_info describes the link itself.
  // The whole file; EFBIG when it holds more than `max_bytes`.
  virtual OsResult<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes,
                                          Follow follow) = 0;
  OsResult<std::string> read_file(const std::filesystem::path& path) { return read_file(path, kUnlimited, Follow::No); }
  // Up to buffer.size() bytes from the start of the file: the count read.
  virtual OsResult<std::size_t> read_file_into(const std::filesystem::path& path, std::span<char> buffer) = 0;
  // A new file with exactly `mode`; EEXIST when anything is at `path`.
  virtual OsResult<std::unique_ptr<WritableFile>> create_file(const std::filesystem::path& path,
                                                              std::uint32_t mode) = 0;
  // Renames over an existing `to`.
  virtual OsStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Renames only while `to` does not exist (EEXIST otherwise).
  virtual OsStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes a file or a link (never a folder: EISDIR).
  virtual OsStatus remove(const std::filesystem::path& path) = 0;
  // The folder and its missing parents, with the default modes.
  virtual OsStatus create_directories(const std::filesystem::path& path) = 0;
  // The names in a folder (without "." and ".."), in no particular order.
  virtual OsResult<std::vector<std::string>> list_directory(const std::filesystem::path& path) = 0;
  virtual OsResult<FileInfo> file_info(const std::filesystem::path& path, Follow follow) = 0;
  OsResult<FileInfo> file_info(const std::filesystem::path& path) { return file_info(path, Follow::No); }
  // Makes a rename in the folder durable.
  virtual OsStatus sync_directory(const std::filesystem::path& path) = 0;
  // The folder at the absolute `path`, held open (see Folder and FolderOpen).
  // ENOTDIR when a name on the way is something other than a folder.
  virtual OsResult<std::unique_ptr<Folder>> open_folder(const std::filesystem::path& path, FolderOpen how) = 0;

  static constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);

  // --- Folders, from the variables as they are now (nothing is cached).
  // $HOME when set to an absolute path.
  std::optional<std::filesystem::path> home_dir() const;
  // Roaming application data: $XDG_DATA_HOME, else ~/.local/share.
  std::optional<std::filesystem::path> roaming_app_data_dir() const;
  // Local application data: $XDG_STATE_HOME, else ~/.local/state.
  std::optional<std::filesystem::path> local_app_data_dir() const;
  // $XDG_CONFIG_HOME, else ~/.config.
  std::optional<std::filesystem::path> config_home_dir() const;
  // $XDG_CACHE_HOME, else ~/.cache.
  std::optional<std::filesystem::path> cache_home_dir() const;
  // Machine-wide program data: /var/lib, unless a test program stands in another.
  std::filesystem::path program_data_dir() const;
  // XDG_DOCUMENTS_DIR / XDG_DOWNLOAD_DIR of user-dirs.dirs (read through this
  // Env), else ~/Documents, ~/Downloads. An entry naming the home folder or
  // the root turns the folder off and gives the usual folder below home.
  std::optional<std::filesystem::path> documents_dir();
  std::optional<std::filesystem::path> downloads_dir();
  // $TMPDIR, else /tmp.
  std::filesystem::path temp_dir() const;
  // The executable's folder.
  OsResult<std::filesystem::path> executable_dir() const;

 private:
  std::optional<std::filesystem::path> absolute_variable(std::string_view name) const;
  std::optional<std::filesystem::path> user_dir(std::string_view key, const char* fallback);
};

}  // namespace os
