/*
 * Sets a folder's mode by opening its present location and changing the opened folder only if it
 * proves to be the one held.
 */
#include "os/folder_mode.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "os/fd.h"

namespace os {

OsStatus set_folder_mode(Folder& folder, std::uint32_t mode) {
  auto held = folder.info();
  if (!held) return std::unexpected(held.error());
  auto where = folder.location();
  if (!where) return std::unexpected(where.error());
  UniqueFd fd(::open(where->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return os_fail(errno);
  struct stat found {};
  if (::fstat(fd.get(), &found) != 0) return os_fail(errno);
  // An inode number is unique only within its device, so both must match. The check and the fchmod
  // use the same descriptor, so a later rename cannot come between them.
  if (static_cast<std::uint64_t>(found.st_dev) != held->device || static_cast<std::uint64_t>(found.st_ino) != held->inode) {
    return os_fail(ENOENT);
  }
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return os_fail(errno);
  return {};
}

}  // namespace os
