#include "native_runtime/dependencies/libreoffice_runtime_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "native_runtime/dependencies/libreoffice_probe.h"
#include "os/fd.h"

namespace native_runtime::dependencies {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBuffer = 8192;
constexpr std::string_view kStage = "runtime-files";

std::string library_failure(std::string_view name) { return "libreoffice-runtime:runtime-files:" + std::string(name); }

bool plain_library(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_size >= 1 &&
         static_cast<std::uint64_t>(info.st_size) <= kRuntimeLibraryMaximumBytes;
}

base::Status copy_library(const fs::path& source, const fs::path& target, std::string_view name) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0 || ::stat(target.c_str(), &info) == 0) {
    return base::fail(library_failure(name));
  }
  os::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) return base::fail(libreoffice_os_failure(kStage, errno));
  const auto abandon = [&](int error) {
    out.reset();
    (void)::unlink(target.c_str());
    return base::fail(libreoffice_os_failure(kStage, error));
  };
  os::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return abandon(errno);
  char buffer[kCopyBuffer];
  while (true) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno);
    if (n == 0) break;
    if (auto written = os::write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(n))); !written) {
      return abandon(os_error_code_of(written.error()));
    }
  }
  if (::fsync(out.get()) != 0) return abandon(errno);
  if (::close(out.release()) != 0) return abandon(errno);
  return {};
}

}  // namespace

base::Status check_libreoffice_runtime_files(const fs::path& root) {
  static std::mutex lock;
  std::lock_guard held(lock);

  const fs::path program = root / "program";
  const fs::path system = root / "System64";
  for (const fs::path& folder : {program, system}) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return base::fail(libreoffice_os_failure(kStage, errno));
    if (!S_ISDIR(info.st_mode)) return base::fail("libreoffice-runtime:runtime-files");
  }

  // Nothing is touched unless every source is in order.
  for (std::string_view name : kLibreOfficeRuntimeLibraries) {
    struct stat info {};
    if (::lstat((system / name).c_str(), &info) != 0 || !plain_library(info)) return base::fail(library_failure(name));
  }

  for (std::string_view name : kLibreOfficeRuntimeLibraries) {
    const fs::path source = system / name;
    const fs::path target = program / name;
    struct stat target_info {};
    if (::lstat(target.c_str(), &target_info) == 0 && plain_library(target_info)) {
      struct stat source_now {};
      struct stat target_now {};
      if (::stat(source.c_str(), &source_now) != 0 || ::stat(target.c_str(), &target_now) != 0) {
        return base::fail(libreoffice_os_failure(kStage, errno));
      }
      if (source_now.st_size == target_now.st_size) continue;
      if (::unlink(target.c_str()) != 0) return base::fail(libreoffice_os_failure(kStage, errno));
    }
    if (auto copied = copy_library(source, target, name); !copied) return copied;
  }
  return {};
}

}  // namespace native_runtime::dependencies
