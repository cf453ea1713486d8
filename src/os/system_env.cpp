/*
 * Carries the clock, variable, file and folder interfaces onto Linux system calls. SystemEnv works
 * from paths; its open_folder returns a RealFolder, whose calls take single names relative to a
 * held descriptor, so they keep acting on the same folder even if its path is renamed. Failures
 * come back as errno values through os_fail, which is why errno is saved wherever a clean-up call
 * could change it. Variable overrides are shared state behind a mutex, and apply_to_child passes
 * them on to started processes.
 */
#include "os/system_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "base/runtime.h"
#include "base/time.h"
#include "os/dir_handle.h"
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
  // The task goes to the process-wide runtime, so whatever it captures has to live until it has
  // run.
  void schedule_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    base::Runtime::global().schedule_after(delay, std::move(task));
  }
};

// Owns a descriptor open for writing. write_some, truncate and seek share its file offset, so
// their order decides where data lands.
class RealWritableFile final : public WritableFile {
 public:
  explicit RealWritableFile(UniqueFd fd) : fd_(std::move(fd)) {}

  OsResult<std::size_t> write_some(std::string_view data) override {
    while (true) {
      // One write may take only part of the data; the returned count tells the caller where to go
      // on.
      const ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return os_fail(errno);
    }
  }
  OsStatus sync() override {
    if (::fsync(fd_.get()) < 0) return os_fail(errno);
    return {};
  }
  // Sets the length and moves the offset there too, because ftruncate leaves the offset alone.
  // After writing 500 bytes and truncating to 100, the next write starts at 100; at 500 it would
  // leave a gap of zeros. Sizes above INT64_MAX are refused since off_t is signed.
  OsStatus truncate(std::uint64_t size) override {
    if (size > static_cast<std::uint64_t>(INT64_MAX)) return os_fail(EINVAL);
    const auto at = static_cast<off_t>(size);
    if (::ftruncate(fd_.get(), at) < 0 || ::lseek(fd_.get(), at, SEEK_SET) != at) return os_fail(errno);
    return {};
  }
  OsStatus seek(std::uint64_t offset) override {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return os_fail(EINVAL);
    const auto at = static_cast<off_t>(offset);
    if (::lseek(fd_.get(), at, SEEK_SET) != at) return os_fail(errno);
    return {};
  }
  OsStatus set_mode(std::uint32_t mode) override {
    if (::fchmod(fd_.get(), static_cast<mode_t>(mode)) < 0) return os_fail(errno);
    return {};
  }
  // release() gives up ownership before the call, so the destructor does not close the same number
  // again after it may have been reused. EINTR is not retried, because Linux frees the descriptor
  // even then. A second close() finds nothing to do and succeeds.
  OsStatus close() override {
    if (!fd_) return {};
    if (::close(fd_.release()) < 0) return os_fail(errno);
    return {};
  }

 private:
  UniqueFd fd_;
};

// read_some advances the file offset and read_at does not, so the two can be mixed. Either may
// return fewer bytes than asked; 0 for a non-empty buffer means the end.
class RealReadableFile final : public ReadableFile {
 public:
  explicit RealReadableFile(UniqueFd fd) : fd_(std::move(fd)) {}

  OsResult<std::size_t> read_some(std::span<char> buffer) override {
    while (true) {
      const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return os_fail(errno);
    }
  }
  OsResult<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) override {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return os_fail(EINVAL);
    while (true) {
      const ssize_t n = ::pread(fd_.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return os_fail(errno);
    }
  }
  OsResult<std::uint64_t> size() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) < 0) return os_fail(errno);
    return static_cast<std::uint64_t>(st.st_size);
  }

 private:
  UniqueFd fd_;
};

// One name inside a folder: anything with a slash, or "." and "..", would
// walk out of it.
bool plain_name(std::string_view name) {
  // A NUL is refused as well, since a system call would stop reading there and act on a shorter
  // name.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// O_NOFOLLOW with O_PATH alone would yield a descriptor of the link itself; O_DIRECTORY makes such
// an open fail.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the folder `name` below `parent` without following a link. A link
// there fails with ELOOP, as any other no-follow open does.
OsResult<UniqueFd> open_child_folder(int parent, const char* name, bool create) {
  UniqueFd fd(::openat(parent, name, kFolderFlags));
  if (!fd && errno == ENOENT && create) {
    // EEXIST means the name appeared in between; the second open then decides whether it is a
    // folder.
    if (::mkdirat(parent, name, 0777) < 0 && errno != EEXIST) return os_fail(errno);
    fd.reset(::openat(parent, name, kFolderFlags));
  }
  if (!fd) {
    // The open reports a link as ENOTDIR, just as it does a plain file, so a look at the entry
    // itself tells them apart. The error is saved first because fstatat can overwrite errno.
    const int error = errno;
    struct stat st;
    if (error == ENOTDIR && ::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return os_fail(ELOOP);
    }
    return os_fail(error);
  }
  return fd;
}

// A folder held by an O_PATH descriptor: enough for every *at() call, and
// it needs no read permission on the folder.
class RealFolder final : public Folder {
 public:
  explicit RealFolder(UniqueFd fd) : fd_(std::move(fd)) {}

  int descriptor() const { return fd_.get(); }

  // The link under /proc/self/fd follows renames, so this gives the folder's present path, not the
  // one it was opened by. A removed folder has a link count of 0 and is caught first, because its
  // link text would be the old path with " (deleted)" appended.
  OsResult<fs::path> location() const override {
    struct stat st;
    if (::fstat(fd_.get(), &st) < 0) return os_fail(errno);
    if (st.st_nlink == 0) return os_fail(ENOENT);
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd_.get()), error);
    if (error) return os_fail(error.value());
    if (!path.is_absolute()) return os_fail(ENOENT);
    return path;
  }

  // The empty name with AT_EMPTY_PATH examines the descriptor itself.
  OsResult<FileInfo> info() const override { return stat_at(fd_.get(), "", AT_EMPTY_PATH); }

  OsResult<FileInfo> file_info(std::string_view name, Follow follow) override {
    if (!plain_name(name)) return os_fail(EINVAL);
    return stat_at(fd_.get(), std::string(name).c_str(), follow == Follow::Yes ? 0 : AT_SYMLINK_NOFOLLOW);
  }

  OsResult<std::unique_ptr<WritableFile>> create_file(std::string_view name, std::uint32_t mode) override {
    if (!plain_name(name)) return os_fail(EINVAL);
    // O_EXCL makes a taken name fail with EEXIST, even if it is a link. Unlike in
    // SystemEnv::create_file, the umask still narrows the mode.
    UniqueFd fd(::openat(fd_.get(), std::string(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         static_cast<mode_t>(mode)));
    if (!fd) return os_fail(errno);
    return std::make_unique<RealWritableFile>(std::move(fd));
  }

  OsResult<std::unique_ptr<WritableFile>> open_for_writing(std::string_view name, std::uint32_t mode,
                                                           bool truncate) override {
    if (!plain_name(name)) return os_fail(EINVAL);
    // Without `truncate` an existing file keeps its contents and the first write lands at offset
    // 0; `mode` matters only when the file is made here.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    UniqueFd fd(::openat(fd_.get(), std::string(name).c_str(), flags, static_cast<mode_t>(mode)));
    if (!fd) return os_fail(errno);
    return std::make_unique<RealWritableFile>(std::move(fd));
  }

  OsResult<std::unique_ptr<ReadableFile>> open_file(std::string_view name) override {
    if (!plain_name(name)) return os_fail(EINVAL);
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer. The type is then checked
    // on the descriptor, so the object judged is the object read, even if the name is replaced
    // meanwhile.
    UniqueFd fd(::openat(fd_.get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return os_fail(errno);
    struct stat st;
    if (::fstat(fd.get(), &st) < 0) return os_fail(errno);
    if (!S_ISREG(st.st_mode)) return os_fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return std::make_unique<RealReadableFile>(std::move(fd));
  }

  OsStatus link(std::string_view from, Folder& into, std::string_view to) override {
    // Both ends need a descriptor, so a Folder of another class is answered as if it were on
    // another file system. The two renames below do the same.
    auto* target = dynamic_cast<RealFolder*>(&into);
    if (!target) return os_fail(EXDEV);
    if (!plain_name(from) || !plain_name(to)) return os_fail(EINVAL);
    if (::linkat(fd_.get(), std::string(from).c_str(), target->descriptor(), std::string(to).c_str(), 0) < 0) {
      return os_fail(errno);
    }
    return {};
  }

  OsStatus rename(std::string_view from, Folder& into, std::string_view to) override {
    auto* target = dynamic_cast<RealFolder*>(&into);
    if (!target) return os_fail(EXDEV);
    if (!plain_name(from) || !plain_name(to)) return os_fail(EINVAL);
    // An existing `to` is replaced in one step; rename_no_replace fails with EEXIST instead.
    if (::renameat(fd_.get(), std::string(from).c_str(), target->descriptor(), std::string(to).c_str()) < 0) {
      return os_fail(errno);
    }
    return {};
  }

  OsStatus rename_no_replace(std::string_view from, Folder& into, std::string_view to) override {
    auto* target = dynamic_cast<RealFolder*>(&into);
    if (!target) return os_fail(EXDEV);
    if (!plain_name(from) || !plain_name(to)) return os_fail(EINVAL);
    if (::renameat2(fd_.get(), std::string(from).c_str(), target->descriptor(), std::string(to).c_str(),
                    RENAME_NOREPLACE) < 0) {
      const int error = errno;
      // One answer for "this file system cannot", whatever the driver says.
      return os_fail(error == ENOSYS || error == ENOTSUP ? EINVAL : error);
    }
    return {};
  }

  OsStatus remove(std::string_view name) override {
    if (!plain_name(name)) return os_fail(EINVAL);
    if (::unlinkat(fd_.get(), std::string(name).c_str(), 0) < 0) return os_fail(errno);
    return {};
  }

  OsResult<std::unique_ptr<Folder>> open_folder(std::string_view name, bool create) override {
    if (!plain_name(name)) return os_fail(EINVAL);
    auto fd = open_child_folder(fd_.get(), std::string(name).c_str(), create);
    if (!fd) return std::unexpected(fd.error());
    return std::make_unique<RealFolder>(std::move(*fd));
  }

  // Fails with EEXIST when the name is taken, unlike open_folder with `create`. mkdirat returns no
  // descriptor, so the folder is then opened by name, without following a link.
  OsResult<std::unique_ptr<Folder>> make_folder(std::string_view name, std::uint32_t mode) override {
    if (!plain_name(name)) return os_fail(EINVAL);
    const std::string text(name);
    if (::mkdirat(fd_.get(), text.c_str(), static_cast<mode_t>(mode)) < 0) return os_fail(errno);
    auto fd = open_child_folder(fd_.get(), text.c_str(), false);
    if (!fd) return std::unexpected(fd.error());
    return std::make_unique<RealFolder>(std::move(*fd));
  }

  OsStatus remove_folder(std::string_view name) override {
    if (!plain_name(name)) return os_fail(EINVAL);
    if (::unlinkat(fd_.get(), std::string(name).c_str(), AT_REMOVEDIR) < 0) return os_fail(errno);
    return {};
  }

  OsResult<std::vector<std::string>> list() override {
    // An O_PATH descriptor cannot be read, so "." is opened afresh, which does need read
    // permission on the folder. fdopendir takes over this descriptor when it succeeds; only after
    // a failure is it closed by hand.
    const int fd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_fail(errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      const int error = errno;
      ::close(fd);
      return os_fail(error);
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; clearing errno beforehand lets the two
    // be told apart.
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

  OsStatus sync() override {
    // fsync refuses an O_PATH descriptor, hence the readable one.
    UniqueFd fd(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return os_fail(errno);
    // Some file systems cannot sync a folder; what was done there stands.
    if (::fsync(fd.get()) < 0 && errno != EINVAL && errno != EROFS) return os_fail(errno);
    return {};
  }

 private:
  UniqueFd fd_;
};

OsResult<UniqueFd> open_for_reading(const fs::path& path, Follow follow) {
  // O_NOFOLLOW refuses a link only as the last part of the path; links in the folders before it
  // are still followed. O_NONBLOCK serves the same end as in RealFolder::open_file.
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

// Changes only the overrides, not the process environment. A value of nothing is stored as an
// entry of its own, which hides the process's variable rather than bringing it back.
void SystemEnv::set_variable(std::string name, std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  options_.variables.insert_or_assign(std::move(name), std::move(value));
}

std::optional<std::string> SystemEnv::variable(std::string_view name) const {
  std::lock_guard lock(mutex_);
  // An entry wins even when it holds nothing; only a name without one falls through to getenv.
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
    // `out` never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 10000 and a
    // first read of 8192, 1808 bytes remain: a next read of 2000 gives EFBIG, while a file of
    // exactly 10000 is returned whole.
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) return os_fail(EFBIG);
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Reads until the buffer is full or the file ends. A longer file is no error: a 512-byte buffer
// gets the first 512 bytes of a 9000-byte file, so a full buffer does not prove that the file
// ended there.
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
  // Starting at 0600 keeps the file closed to other ordinary users until fchmod sets the final
  // mode. With a umask of 022, passing 0666 straight to open would give 0644.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return os_fail(errno);
  // open()'s mode passes through the umask; the file gets exactly `mode`.
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) < 0) {
    // The new file is removed so that a retry does not meet EEXIST.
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
  // Folders that already exist are no error, and missing parents are made too.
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
  if (path.empty()) return os_fail(ENOENT);
  return stat_at(AT_FDCWD, path.c_str(), follow == Follow::Yes ? 0 : AT_SYMLINK_NOFOLLOW);
}

OsResult<std::unique_ptr<Folder>> SystemEnv::open_folder(const fs::path& path, FolderOpen how) {
  if (!path.is_absolute() || path.native().find('\0') != std::string::npos) return os_fail(EINVAL);
  // With links allowed and nothing to make, the kernel resolves the whole path in one open; the
  // other cases walk it part by part from the root.
  if (how.follow == Follow::Yes && !how.create) {
    UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return os_fail(errno);
    return std::make_unique<RealFolder>(std::move(fd));
  }
  std::vector<std::string> names;
  // Turns "/a/./b/" into "a" and "b"; the trailing slash gives an empty part.
  for (const auto& part : path.relative_path()) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    // Nothing is made before the whole path is known to fit.
    if (name.size() > NAME_MAX) return os_fail(ENAMETOOLONG);
    names.push_back(name);
  }
  // PATH_MAX counts the closing NUL, hence >=: at 4096 the longest accepted path has 4095 bytes.
  if (path.native().size() >= PATH_MAX) return os_fail(ENAMETOOLONG);
  const int flags = how.follow == Follow::Yes ? (O_PATH | O_DIRECTORY | O_CLOEXEC) : kFolderFlags;
  UniqueFd folder(::open("/", flags));
  if (!folder) return os_fail(errno);
  for (const auto& name : names) {
    // A walk that follows no link has no use for "..": it would only climb
    // back past what the caller judged.
    if (how.follow == Follow::No && name == "..") return os_fail(EINVAL);
    if (how.follow == Follow::Yes) {
      UniqueFd next(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!next && errno == ENOENT && how.create) {
        // A link to a missing target still ends in ENOENT: mkdirat finds the name taken, and the
        // second open cannot follow it either.
        if (::mkdirat(folder.get(), name.c_str(), 0777) < 0 && errno != EEXIST) return os_fail(errno);
        next.reset(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      }
      if (!next) return os_fail(errno);
      folder = std::move(next);
      continue;
    }
    auto next = open_child_folder(folder.get(), name.c_str(), how.create);
    if (!next) return std::unexpected(next.error());
    folder = std::move(*next);
  }
  return std::make_unique<RealFolder>(std::move(folder));
}

OsStatus SystemEnv::sync_directory(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return os_fail(errno);
  // Some filesystems cannot sync a folder; the rename itself has happened.
  if (::fsync(fd.get()) < 0 && errno != EINVAL && errno != EROFS) return os_fail(errno);
  return {};
}

// SystemEnv keeps its overrides outside the process environment, so they are spelled out for the
// child: a name set to "1" goes to env_set, and a name holding nothing goes to env_remove.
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
