#include "os/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

fs::path folder_of(const fs::path& target) {
  fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

base::Status sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return base::fail(base::last_os_error_text());
  // Some filesystems cannot sync a folder; the rename itself has happened.
  if (::fsync(fd.get()) < 0 && errno != EINVAL && errno != EROFS) return base::fail(base::last_os_error_text());
  return {};
}

}  // namespace

base::Status replace_file_atomically(const fs::path& target, std::string_view content, unsigned mode) {
  return replace_file_atomically_with(
      target, [&](int fd) { return write_all(fd, content); }, mode);
}

base::Status replace_file_atomically_with(const fs::path& target, const std::function<base::Status(int fd)>& write,
                                          unsigned mode) {
  const fs::path folder = folder_of(target);
  const std::string base_name = target.filename().string();
  if (base_name.empty()) return base::fail(base::os_error_text(EISDIR));

  fs::path temporary;
  UniqueFd fd;
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    temporary = folder / ("." + base_name + ".tmp-" + std::to_string(::getpid()) + "-" +
                          std::to_string(replace_counter.fetch_add(1)));
    fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) return base::fail(base::last_os_error_text());
  }
  if (!fd) return base::fail(base::os_error_text(EEXIST));

  auto abandon = [&](std::string error) {
    fd.reset();
    ::unlink(temporary.c_str());
    return base::fail(std::move(error));
  };
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) < 0) return abandon(base::last_os_error_text());
  if (auto written = write(fd.get()); !written) return abandon(written.error());
  if (::fsync(fd.get()) < 0) return abandon(base::last_os_error_text());
  if (::close(fd.release()) < 0) return abandon(base::last_os_error_text());
  if (::rename(temporary.c_str(), target.c_str()) < 0) return abandon(base::last_os_error_text());
  return sync_folder(folder);
}

base::Status publish_by_link(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) < 0) return base::fail(base::last_os_error_text());
  if (::unlink(from.c_str()) < 0) {
    const int error = errno;
    ::unlink(to.c_str());  // undo: the published name must not outlive a failed move
    return base::fail(base::os_error_text(error));
  }
  return {};
}

base::Status publish_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int error = errno;
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP) return publish_by_link(from, to);
  return base::fail(base::os_error_text(error));
}

std::string hidden_temp_output_name(std::string_view tool, std::string_view extension) {
  std::string name = ".plovarix-";
  name += tool;
  name += '-';
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(base::unix_time_nanos());
  name += '-';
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
  if (::mkdir(path.c_str(), 0700) < 0) {
    if (errno != EEXIST) return base::fail(base::last_os_error_text());
    struct stat info;
    if (::lstat(path.c_str(), &info) < 0) return base::fail(base::last_os_error_text());
    if (!S_ISDIR(info.st_mode)) return base::fail(base::os_error_text(ENOTDIR));
    if (info.st_uid != ::geteuid()) return base::fail(base::os_error_text(EPERM));
  }
  // mkdir's mode passes through the umask; the folder must be exactly 0700.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return base::fail(base::last_os_error_text());
  if (::fchmod(fd.get(), 0700) < 0) return base::fail(base::last_os_error_text());
  return {};
}

base::Result<UniqueFd> create_private_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return base::fail(base::last_os_error_text());
  if (::fchmod(fd.get(), 0600) < 0) return base::fail(base::last_os_error_text());
  return fd;
}

base::Result<UniqueFd> open_read_no_follow(const fs::path& path) {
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
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return base::fail(base::last_os_error_text());
  return fd;
}

base::Result<std::string> read_file_no_follow(const fs::path& path) {
  auto fd = open_read_no_follow(path);
  if (!fd) return base::fail(fd.error());
  return read_all(fd->get());
}

}  // namespace os
