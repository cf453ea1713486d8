#include "os/system_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "base/runtime.h"
#include "base/time.h"
#include "os/fd.h"
#include "os/files.h"
#include "os/process.h"

namespace os {

namespace fs = std::filesystem;

namespace {

class RealClock final : public Clock {
 public:
  std::uint64_t unix_time_nanos() const override { return base::unix_time_nanos(); }
  std::uint64_t monotonic_millis() const override { return base::monotonic_millis(); }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  void schedule_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    base::Runtime::global().schedule_after(delay, std::move(task));
  }
};

class RealWritableFile final : public WritableFile {
 public:
  explicit RealWritableFile(UniqueFd fd) : fd_(std::move(fd)) {}

  OsResult<std::size_t> write_some(std::string_view data) override {
    while (true) {
      const ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return os_fail(errno);
    }
  }
  OsStatus sync() override {
    if (::fsync(fd_.get()) < 0) return os_fail(errno);
    return {};
  }
  OsStatus close() override {
    if (!fd_) return {};
    if (::close(fd_.release()) < 0) return os_fail(errno);
    return {};
  }

 private:
  UniqueFd fd_;
};

OsResult<UniqueFd> open_for_reading(const fs::path& path, Follow follow) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow == Follow::No ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return os_fail(errno);
  return fd;
}

}  // namespace

Clock& system_clock() {
  static RealClock clock;
  return clock;
}

void SystemEnv::set_variable(std::string name, std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  options_.variables.insert_or_assign(std::move(name), std::move(value));
}

std::optional<std::string> SystemEnv::variable(std::string_view name) const {
  std::lock_guard lock(mutex_);
  if (auto set = options_.variables.find(name); set != options_.variables.end()) return set->second;
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::vector<std::pair<std::string, std::optional<std::string>>> SystemEnv::variable_overrides() const {
  std::lock_guard lock(mutex_);
  return {options_.variables.begin(), options_.variables.end()};
}

OsResult<fs::path> SystemEnv::executable_path() const {
  if (options_.executable) return *options_.executable;
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return os_fail(error.value());
  return path;
}

OsResult<std::string> SystemEnv::read_file(const fs::path& path, std::size_t max_bytes, Follow follow) {
  auto fd = open_for_reading(path, follow);
  if (!fd) return std::unexpected(fd.error());
  std::string out;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) return os_fail(EFBIG);
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

OsResult<std::size_t> SystemEnv::read_file_into(const fs::path& path, std::span<char> buffer) {
  auto fd = open_for_reading(path, Follow::No);
  if (!fd) return std::unexpected(fd.error());
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd->get(), buffer.data() + got, buffer.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

OsResult<std::unique_ptr<WritableFile>> SystemEnv::create_file(const fs::path& path, std::uint32_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return os_fail(errno);
  // open()'s mode passes through the umask; the file gets exactly `mode`.
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) < 0) {
    const int error = errno;
    fd.reset();
    ::unlink(path.c_str());
    return os_fail(error);
  }
  return std::make_unique<RealWritableFile>(std::move(fd));
}

OsStatus SystemEnv::rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) < 0) return os_fail(errno);
  return {};
}

OsStatus SystemEnv::rename_no_replace(const fs::path& from, const fs::path& to) { return publish_no_replace(from, to); }

OsStatus SystemEnv::remove(const fs::path& path) {
  if (::unlink(path.c_str()) < 0) return os_fail(errno);
  return {};
}

OsStatus SystemEnv::create_directories(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return os_fail(error.value());
  return {};
}

OsResult<std::vector<std::string>> SystemEnv::list_directory(const fs::path& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return os_fail(errno);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return os_fail(error);
  return names;
}

OsResult<FileInfo> SystemEnv::file_info(const fs::path& path, Follow follow) {
  struct stat st;
  if ((follow == Follow::Yes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) < 0) return os_fail(errno);
  FileInfo info;
  info.kind = S_ISREG(st.st_mode)   ? FileKind::Regular
              : S_ISDIR(st.st_mode) ? FileKind::Directory
              : S_ISLNK(st.st_mode) ? FileKind::Symlink
                                    : FileKind::Other;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mode = st.st_mode & 07777;
  info.owner = st.st_uid;
  info.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return info;
}

OsStatus SystemEnv::sync_directory(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return os_fail(errno);
  // Some filesystems cannot sync a folder; the rename itself has happened.
  if (::fsync(fd.get()) < 0 && errno != EINVAL && errno != EROFS) return os_fail(errno);
  return {};
}

void apply_to_child(const Env& env, SpawnOptions& options) {
  for (auto& [name, value] : env.variable_overrides()) {
    if (value) {
      options.env_set.emplace_back(name, *value);
    } else {
      options.env_remove.push_back(name);
    }
  }
}

}  // namespace os
