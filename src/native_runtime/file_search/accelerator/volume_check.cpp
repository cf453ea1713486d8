#include "native_runtime/file_search/accelerator/volume_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "os/fd.h"
#include "os/mounts.h"

namespace native_runtime::file_search::accelerator {

namespace {

// The last mount listed on exactly this point is the one on top.
const os::Mount* mount_on(const os::MountTable& table, std::string_view point) {
  const os::Mount* found = nullptr;
  for (const auto& mount : table.mounts)
    if (mount.mount_point == point) found = &mount;
  return found;
}

}  // namespace

base::Result<std::uint32_t> ntfs_boot_serial(std::string_view boot) {
  if (boot.size() < 0x50 || boot.substr(3, 8) != "NTFS    ") return base::fail(std::string(kVolumeError));
  std::uint32_t serial = 0;
  for (int i = 3; i >= 0; --i) serial = serial << 8 | static_cast<unsigned char>(boot[0x48 + i]);
  return serial;
}

base::Result<AcceleratedVolume> check_accelerated_volume(os::Env& env, std::string_view mount_point) {
  auto table = os::read_mount_table(env);
  if (!table) return base::fail(std::string(kVolumeError));
  const os::Mount* mount = mount_on(*table, mount_point);
  if (!mount || mount->source.empty() || mount->source.front() != '/') return base::fail(std::string(kVolumeError));
  struct stat info{};
  if (::stat(mount->source.c_str(), &info) != 0 || !(S_ISBLK(info.st_mode) || S_ISREG(info.st_mode)))
    return base::fail(std::string(kVolumeError));
  os::UniqueFd device(::open(mount->source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!device) return base::fail(std::string(kVolumeError));
  std::array<char, 512> boot{};
  if (::pread(device.get(), boot.data(), boot.size(), 0) != static_cast<ssize_t>(boot.size()))
    return base::fail(std::string(kVolumeError));
  auto serial = ntfs_boot_serial(std::string_view(boot.data(), boot.size()));
  if (!serial) return base::fail(std::move(serial.error()));
  return AcceleratedVolume{mount->mount_point, mount->source, *serial, mount->read_only};
}

}  // namespace native_runtime::file_search::accelerator
