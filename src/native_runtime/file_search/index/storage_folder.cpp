/*
 * Makes a folder and the database files in it private to the running user. The folder is opened
 * and checked once, and its descriptor is then the base for the files opened inside, so renaming
 * the path afterwards does not redirect the work. A failed step ends the call with the storage
 * code.
 */
#include "native_runtime/file_search/index/storage_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/fd.h"

namespace native_runtime::file_search {
namespace {

base::Status storage_error() { return base::fail("file-search:storage"); }

// The file's mode set to `mode` when it is this user's; a missing file passes.
base::Status protect_file(int folder_fd, const std::string& name, mode_t mode) {
  // O_NOFOLLOW makes a link fail here, and O_NONBLOCK keeps the open from hanging on a FIFO, which
  // the S_ISREG test then refuses.
  os::UniqueFd fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? base::ok() : storage_error();
  struct stat info {};
  if (::fstat(fd.get(), &info) < 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return storage_error();
  // The mask takes in the setuid, setgid and sticky bits, so 04600 is reset just as 0644 is.
  if ((info.st_mode & 07777) != mode && ::fchmod(fd.get(), mode) < 0) return storage_error();
  return {};
}

}  // namespace

namespace {

base::Result<os::UniqueFd> open_user_folder(const std::filesystem::path& folder) {
  os::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return base::fail("file-search:storage");
  struct stat info {};
  if (::fstat(dir.get(), &info) < 0 || info.st_uid != ::geteuid()) return base::fail("file-search:storage");
  if ((info.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) < 0) return base::fail("file-search:storage");
  return dir;
}

}  // namespace

base::Status secure_user_folder(const std::filesystem::path& folder) {
  auto dir = open_user_folder(folder);
  if (!dir) return base::fail(dir.error());
  return {};
}

base::Status secure_index_folder(const std::filesystem::path& folder, std::string_view database_name) {
  auto opened = open_user_folder(folder);
  if (!opened) return base::fail(opened.error());
  os::UniqueFd dir = std::move(*opened);
  const std::string database(database_name);
  // O_EXCL creates only a missing file. EEXIST is the ordinary case of a database already there,
  // whose mode the loop below corrects.
  os::UniqueFd created(
      ::openat(dir.get(), database.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!created && errno != EEXIST) return storage_error();
  for (const char* suffix : {"", "-wal", "-shm"})
    if (auto protected_file = protect_file(dir.get(), database + suffix, 0600); !protected_file)
      return protected_file;
  return {};
}

}  // namespace native_runtime::file_search
