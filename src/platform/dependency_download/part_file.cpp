/*
 * Decides whether a part file is already the finished download, testing the cheap facts first: the
 * kind of entry, then its length, and only then the digest, which has to read the file. The
 * calling thread waits for the digest job.
 */
#include "platform/dependency_download/part_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/runtime.h"
#include "platform/dependency_download/digest.h"
#include "platform/dependency_download/errors.h"

namespace platform::dependency_download {

base::Result<bool> finish_dependency_download(const std::filesystem::path& part_path, std::string_view expected_digest,
                                              std::uint64_t expected_size) {
  struct stat info {};
  // lstat does not follow a symbolic link, so a link is seen as itself and refused by the
  // regular-file test below.
  if (::lstat(part_path.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    return dependency_storage_error();
  }
  if (!S_ISREG(info.st_mode)) return dependency_storage_error();
  if (static_cast<std::uint64_t>(info.st_size) != expected_size) return false;
  auto outcome = base::Runtime::global()
                     .spawn_blocking([path = part_path, digest = std::string(expected_digest)] {
                       return verify_file_digest(path, digest);
                     })
                     .join();
  // Only a fault of the job becomes kVerify; an error from verify_file_digest itself is passed on
  // as it is.
  if (!outcome) return base::fail(std::string(kVerify));
  return std::move(*outcome);
}

}  // namespace platform::dependency_download
