/*
 * Replaces file contents, publishes finished outputs, makes owner-only folders and files, and
 * opens inputs that must be regular files. Both replacement forms follow one order: create a
 * hidden sibling, write, sync, close, rename, sync the folder; a failure before the rename goes
 * through a local abandon step that removes the sibling. Publishing tries a no-replace rename
 * first and falls back by errno. Inputs pass through open_input_file into InputFile::adopt, which
 * fixes the size that later reads count down from. The two counters are shared by the whole
 * process and keep generated names distinct.
 */
#include "os/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/time.h"

namespace os {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> temp_output_counter{0};
std::atomic<std::uint64_t> replace_counter{0};

// A bare name such as "notes.txt" has an empty parent path, which can be neither opened nor synced
// as a folder; "." stands for it.
fs::path folder_of(const fs::path& target) {
  fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// The caller's one temporary name, or up to 16 fresh hidden names beside
// `base_name` until `create` makes one that was free.
template <class Create>
OsResult<std::pair<std::string, std::unique_ptr<WritableFile>>> create_hidden(const std::string& base_name,
                                                                             const ReplaceOptions& options,
                                                                             Create&& create) {
  // A name given by the caller gets one attempt, since trying the same name again would only meet
  // the same file.
  const int attempts = options.temporary_name.empty() ? 16 : 1;
  for (int attempt = 0;; ++attempt) {
    // For "a.txt" in process 4321 the first name is ".a.txt.tmp-4321-0". The counter moves on at
    // every attempt, so a name left behind by an earlier process with the same pid is stepped
    // over.
    std::string name = options.temporary_name.empty() ? "." + base_name + ".tmp-" + std::to_string(::getpid()) + "-" +
                                                            std::to_string(replace_counter.fetch_add(1))
                                                      : options.temporary_name;
    auto created = create(name);
    if (created) return std::pair{std::move(name), std::move(*created)};
    // Only EEXIST is worth another name; other errors end the loop at once. With 16 attempts the
    // last has attempt == 15, and its EEXIST is returned, so the loop needs no condition of its
    // own.
    if (created.error().code != EEXIST || attempt + 1 == attempts) return std::unexpected(created.error());
  }
}

}  // namespace

OsStatus write_all(WritableFile& file, std::string_view data) {
  while (!data.empty()) {
    auto written = file.write_some(data);
    if (!written) return std::unexpected(written.error());
    // A write that takes nothing would loop for ever.
    if (*written == 0) return os_fail(EIO);
    // The min keeps a count larger than the data from moving the view past its end, which would be
    // undefined.
    data.remove_prefix(std::min(*written, data.size()));
  }
  return {};
}

OsStatus replace_file_atomically(Env& env, const fs::path& target, std::string_view content,
                                 const ReplaceOptions& options) {
  return replace_file_atomically_with(
      env, target, [&](WritableFile& file) { return write_all(file, content); }, options);
}

OsStatus replace_file_atomically_with(Env& env, const fs::path& target,
                                      const std::function<OsStatus(WritableFile&)>& write,
                                      const ReplaceOptions& options) {
  const fs::path folder = folder_of(target);
  const std::string base_name = target.filename().string();
  // A target ending in a slash, such as "dir/", has no file name. It is refused before anything is
  // created.
  if (base_name.empty()) return os_fail(EISDIR);

  auto made = create_hidden(base_name, options,
                            [&](const std::string& name) { return env.create_file(folder / name, options.mode); });
  if (!made) return std::unexpected(made.error());
  const fs::path temporary = folder / made->first;
  std::unique_ptr<WritableFile> file = std::move(made->second);

  // Used for every failure from here to the rename. It returns the first error, not one met during
  // cleanup, and closes the file only while `file` still holds it.
  auto abandon = [&](OsError error) -> OsStatus {
    if (file) base::ignore_result(file->close(), "cleanup; the failure is returned");
    base::ignore_result(env.remove(temporary), "cleanup; the failure is returned");
    return std::unexpected(error);
  };
  if (auto written = write(*file); !written) return abandon(written.error());
  // The content is synced before the rename, so that after a crash the target's name does not lead
  // to data that never reached the disk.
  if (auto synced = file->sync(); !synced) return abandon(synced.error());
  auto closed = file->close();
  // Drops the file even when close failed, so that abandon does not close it a second time.
  file.reset();
  if (!closed) return abandon(closed.error());
  if (auto renamed = env.rename(temporary, target); !renamed) return abandon(renamed.error());
  // From here on the temporary name is gone and the target is new, so abandon no longer applies. A
  // failed folder sync means only that the rename may not survive a crash; the options decide
  // whether that counts.
  auto synced = env.sync_directory(folder);
  if (!synced && options.folder_sync_required) return synced;
  return {};
}

OsStatus replace_file_atomically(Folder& folder, std::string_view name, std::string_view content,
                                 const ReplaceOptions& options) {
  if (name.empty()) return os_fail(EISDIR);
  // The sibling starts as 0600 whatever options.mode says; set_mode below gives it the final mode
  // before any content is written.
  auto made = create_hidden(std::string(name), options,
                            [&](const std::string& hidden) { return folder.create_file(hidden, 0600); });
  if (!made) return std::unexpected(made.error());
  const std::string temporary = std::move(made->first);
  std::unique_ptr<WritableFile> file = std::move(made->second);
  auto abandon = [&](OsError error) -> OsStatus {
    if (file) base::ignore_result(file->close(), "cleanup; the failure is returned");
    base::ignore_result(folder.remove(temporary), "cleanup; the failure is returned");
    return std::unexpected(error);
  };
  if (auto moded = file->set_mode(options.mode); !moded) return abandon(moded.error());
  if (auto written = write_all(*file, content); !written) return abandon(written.error());
  if (auto synced = file->sync(); !synced) return abandon(synced.error());
  auto closed = file->close();
  file.reset();
  if (!closed) return abandon(closed.error());
  // Source and destination are both names inside `folder`, so the replacement stays in the folder
  // held open even if its path now leads elsewhere.
  if (auto renamed = folder.rename(temporary, folder, name); !renamed) return abandon(renamed.error());
  auto synced = folder.sync();
  if (!synced && options.folder_sync_required) return synced;
  return {};
}

OsStatus publish_by_link(const fs::path& from, const fs::path& to) {
  // link() fails with EEXIST when `to` exists, even as a dangling symbolic link, so the existence
  // check and the creation are one step.
  if (::link(from.c_str(), to.c_str()) < 0) return os_fail(errno);
  if (::unlink(from.c_str()) < 0) {
    // Saved first, because the undo below may overwrite errno.
    const int error = errno;
    ::unlink(to.c_str());  // undo: the published name must not outlive a failed move
    return os_fail(error);
  }
  return {};
}

OsStatus publish_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int error = errno;
  // These three codes are taken to mean that the kernel or filesystem lacks RENAME_NOREPLACE.
  // Others, EEXIST among them, are real answers and must not reach the fallback.
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP) return publish_by_link(from, to);
  return os_fail(error);
}

OsStatus publish_folder_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int error = errno;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return os_fail(error);
  struct stat info {};
  // Needed because plain rename() silently replaces an empty folder. lstat makes a dangling link
  // at `to` count as existing too.
  if (::lstat(to.c_str(), &info) == 0) return os_fail(EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return os_fail(errno);
  return {};
}

std::string hidden_temp_output_name(std::string_view tool, std::string_view extension) {
  std::string name = ".plovarix-";
  name += tool;
  name += '-';
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(base::unix_time_nanos());
  name += '-';
  // The counter keeps two names apart when they are made in the same process within one clock
  // tick.
  name += std::to_string(temp_output_counter.fetch_add(1));
  name += extension;
  return name;
}

base::Status create_private_dir(const fs::path& path) {
  std::error_code error;
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, error);
    if (error) return base::fail(base::os_error_text(error.value()));
  }
  // mkdir itself tells a new folder from an existing one; only EEXIST leads to the checks below.
  if (::mkdir(path.c_str(), 0700) < 0) {
    if (errno != EEXIST) return base::fail(base::last_os_error_text());
    struct stat info;
    // lstat looks at a symbolic link itself, so a link to a folder fails the next test with
    // ENOTDIR.
    if (::lstat(path.c_str(), &info) < 0) return base::fail(base::last_os_error_text());
    if (!S_ISDIR(info.st_mode)) return base::fail(base::os_error_text(ENOTDIR));
    if (info.st_uid != ::geteuid()) return base::fail(base::os_error_text(EPERM));
  }
  // mkdir's mode passes through the umask; the folder must be exactly 0700.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return base::fail(base::last_os_error_text());
  // The mode is set through the descriptor, so it lands on the folder that was opened, not on
  // whatever the path names by then.
  if (::fchmod(fd.get(), 0700) < 0) return base::fail(base::last_os_error_text());
  return {};
}

base::Result<UniqueFd> create_private_file(const fs::path& path) {
  // O_EXCL together with O_CREAT makes open fail on any existing name, so the descriptor always
  // belongs to a file made here.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return base::fail(base::last_os_error_text());
  // The umask can only take bits away: under 0277 the file would start as 0400. This restores
  // exactly 0600.
  if (::fchmod(fd.get(), 0600) < 0) return base::fail(base::last_os_error_text());
  return fd;
}

base::Result<UniqueFd> open_read_no_follow(const fs::path& path) {
  // O_NOFOLLOW concerns the last component only; links in the folders before it are still
  // followed. A final link fails with ELOOP.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return base::fail(base::last_os_error_text());
  return fd;
}

base::Result<UniqueFd> open_dir_no_follow(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return base::fail(base::last_os_error_text());
  return fd;
}

base::Result<UniqueFd> open_read_at_no_follow(int dir_fd, const std::string& name) {
  // openat ignores dir_fd when `name` is absolute, so callers must pass a relative name.
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return base::fail(base::last_os_error_text());
  return fd;
}

base::Result<std::string> read_file_no_follow(const fs::path& path) {
  auto fd = open_read_no_follow(path);
  if (!fd) return base::fail(fd.error());
  return read_all(fd->get());
}

// Works on the descriptor alone, so the type and size belong to the file that will be read,
// whatever its path names later. A failed fstat carries errno; a wrong type sets not_regular with
// code 0.
std::expected<InputFile, InputOpenError> InputFile::adopt(UniqueFd fd) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(InputOpenError{false, errno});
  if (!S_ISREG(info.st_mode)) return std::unexpected(InputOpenError{true, 0});
  return InputFile(std::move(fd), static_cast<std::uint64_t>(info.st_size));
}

std::expected<InputFile, InputOpenError> open_input_file(const fs::path& path, Follow follow) {
  // Opening a device can act on it; one that is no regular file by its name
  // is not opened at all. The descriptor is checked again below.
  struct stat named {};
  // With Follow::No a final link is examined as itself and so refused as not regular; with
  // Follow::Yes its target is examined.
  const int looked = follow == Follow::Yes ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named);
  if (looked != 0) return std::unexpected(InputOpenError{false, errno});
  if (!S_ISREG(named.st_mode)) return std::unexpected(InputOpenError{true, 0});
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow == Follow::No ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) {
    const int error = errno;
    // O_NOFOLLOW refuses a final link with ELOOP: under Follow::No a link is
    // just another thing that is not a regular file.
    return std::unexpected(InputOpenError{follow == Follow::No && error == ELOOP, error});
  }
  auto input = InputFile::adopt(std::move(fd));
  if (!input) return input;
  // The present flags are read first so that only O_NONBLOCK is dropped and the rest stay as they
  // are.
  const int status = ::fcntl(input->fd(), F_GETFL);
  if (status < 0 || ::fcntl(input->fd(), F_SETFL, status & ~O_NONBLOCK) < 0) {
    return std::unexpected(InputOpenError{false, errno});
  }
  return input;
}

// left_ is what remains of the size seen at opening. For a 10-byte file and an 8-byte buffer,
// successive calls give up to 8, then 2, then 0, even if the file has grown meanwhile.
OsResult<std::size_t> InputFile::read_some(std::span<std::uint8_t> buffer) {
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_));
  // An empty buffer also gives 0, so a 0 means the end of input only when the buffer had room.
  if (want == 0) return std::size_t{0};
  while (true) {
    const ssize_t n = ::read(fd_.get(), buffer.data(), want);
    if (n >= 0) {
      // Cannot wrap below zero: n is at most want, which is at most left_.
      left_ -= static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) return os_fail(errno);
  }
}

// A count below buffer.size() means the input ended. On an error the bytes already read are not
// reported, although left_ has moved past them.
OsResult<std::size_t> InputFile::read_full(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto n = read_some(buffer.subspan(done));
    if (!n) return n;
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

OsResult<std::uint64_t> InputFile::current_size() const {
  struct stat info {};
  // Asks the system again and leaves size_ and left_ alone; a caller compares the result with
  // size().
  if (::fstat(fd_.get(), &info) != 0) return os_fail(errno);
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace os
