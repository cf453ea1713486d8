#pragma once
// The volume a scan or journal request names, as the root service checks it:
// the mount on that point in the service's own mount table must be one of
// the NTFS drivers' (ntfs, ntfs3, fuseblk, and a FUSE one only when root
// mounted it), and its source the block device the mount really reads (the
// same device number); the client names only the mount point, and what the
// mount table merely says of the source is never trusted. Only where a test
// program stands in an image root (os/stand_ins.h, read from the service's
// own environment, which only root sets) may an image file below it stand
// in for the device, mounted by root through FUSE. The checked device stays open, and the reader goes
// through that descriptor, so a name swapped afterwards changes nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/fd.h"

namespace os {
class Env;
}

namespace native_runtime::file_search::accelerator {

inline constexpr std::string_view kVolumeError = "file-search:volume";

struct AcceleratedVolume {
  std::string mount_point;
  std::string device;  // the source as the mount table names it
  std::string source;  // what the reader opens: the checked device's descriptor
  std::shared_ptr<const os::UniqueFd> opened;  // keeps `source` naming it
  std::uint32_t serial = 0;
  bool read_only = false;
};

// The boot sector's serial: the low 32 bits of the 64-bit value at 0x48,
// when "NTFS    " stands at offset 3. "file-search:volume".
base::Result<std::uint32_t> ntfs_boot_serial(std::string_view boot_sector);

// "file-search:volume" for anything but an NTFS mount of its own as above.
base::Result<AcceleratedVolume> check_accelerated_volume(os::Env& env, std::string_view mount_point);

}  // namespace native_runtime::file_search::accelerator
