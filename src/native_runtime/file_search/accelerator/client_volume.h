#pragma once
// The program's view of an accelerated volume, without access to the device
// (which only the service may read): the NTFS mount that holds a root (ntfs3
// or ntfs, or an ntfs-3g mount of a block device, fuseblk, whose source udev
// records as ntfs) and the serial udev reports for its source (the low 32
// bits of the NTFS UUID).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/mounts.h"

namespace native_runtime::file_search::accelerator {

struct ClientVolume {
  std::string mount_point;
  std::uint32_t serial = 0;
};

// The NTFS mount that holds `path`; none when the holding mount is another
// file system or remote.
std::optional<ClientVolume> client_volume_of(os::Env& env, const os::MountTable& table, std::string_view path);

}  // namespace native_runtime::file_search::accelerator
