#pragma once
// The volume a scan or journal request names: a mount point of the service's
// own mount table whose source is a block device or an image file that holds
// NTFS. The client names only the mount point; the device comes from here.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::file_search::accelerator {

inline constexpr std::string_view kVolumeError = "file-search:volume";

struct AcceleratedVolume {
  std::string mount_point;
  std::string source;  // the device or image the reader opens
  std::uint32_t serial = 0;
  bool read_only = false;
};

// The boot sector's serial: the low 32 bits of the 64-bit value at 0x48,
// when "NTFS    " stands at offset 3. "file-search:volume".
base::Result<std::uint32_t> ntfs_boot_serial(std::string_view boot_sector);

// "file-search:volume" for anything but an NTFS mount of its own.
base::Result<AcceleratedVolume> check_accelerated_volume(os::Env& env, std::string_view mount_point);

}  // namespace native_runtime::file_search::accelerator
