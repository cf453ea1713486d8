/*
 * Manages the shared program that the service host runs, apart from the users' installations.
 * Linking puts a copy's program into the host folder under a temporary name and renames it into
 * place. Retiring does the reverse once no installation is left: first the host's unit, then the
 * program files, then the folder.
 */
#include "native_runtime/file_search/accelerator/host_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include "native_runtime/file_search/accelerator/install.h"
#include "os/services/host_start.h"

namespace native_runtime::file_search::accelerator {
namespace {

namespace fs = std::filesystem;

// The ".tmp" ending covers temporaries of link_host_program, so one left by an interrupted swap is
// cleared as well.
bool is_host_program_name(const std::string& name) {
  return name.starts_with("search-host-") && (name.ends_with(".exe") || name.ends_with(".tmp"));
}

}  // namespace

bool installation_remains(const fs::path& root) {
  std::error_code error;
  fs::directory_iterator listing(root, error);
  // A missing root holds no installation; any other failure to open it counts as one, so that the
  // host is not retired on a guess.
  if (error) return error != std::errc::no_such_file_or_directory;
  for (auto it = listing; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return true;
    struct stat info {};
    if (it->path().filename() == kHostProgramFolderName) continue;
    // lstat does not follow links, so a symbolic link to a folder is not taken for an
    // installation.
    if (::lstat(it->path().c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
        ::lstat((it->path() / kOwnerSidName).c_str(), &info) == 0) {
      return true;
    }
  }
  return false;
}

base::Result<fs::path> link_host_program(const fs::path& root, const fs::path& installed_copy) {
  const fs::path folder = root / kHostProgramFolderName;
  // Checked before anything is created, so that no folder is made through a linked path.
  if (!ancestors_are_plain_folders(folder)) return base::fail(std::string(kServiceSecurityError));
  if (auto made = make_installation_folder(folder); !made) return base::fail(made.error());
  auto suffix = random_file_suffix();
  if (!suffix) return base::fail(suffix.error());
  const fs::path temporary = folder / ("search-host-" + *suffix + ".tmp");
  const fs::path target = folder / installed_copy.filename();
  // Same file system as the copy: a link, swapped in whole.
  if (::link(installed_copy.c_str(), temporary.c_str()) < 0) return base::fail(std::string(kServiceInstallError));
  // link() refuses an existing name, whereas rename() replaces it in one step, so the target name
  // never goes missing during the swap.
  if (::rename(temporary.c_str(), target.c_str()) < 0) {
    ::unlink(temporary.c_str());
    return base::fail(std::string(kServiceInstallError));
  }
  return target;
}

void retire_unused_host(const InstallSettings& settings, const fs::path& root) {
  if (installation_remains(root)) return;
  if (!os::services::retire_service_host(settings.host_start)) return;  // its program stays for the unit
  const fs::path folder = root / kHostProgramFolderName;
  struct stat info {};
  // A symbolic link in the folder's place is left alone; otherwise the clearing would delete files
  // wherever it points.
  if (::lstat(folder.c_str(), &info) < 0 || !S_ISDIR(info.st_mode)) return;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // Only regular files with a host program's name are deleted. Anything else stays, and rmdir
    // then fails and leaves the folder.
    if (is_host_program_name(name) && ::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      ::unlink(entry.path().c_str());
    }
  }
  ::rmdir(folder.c_str());
}

}  // namespace native_runtime::file_search::accelerator
