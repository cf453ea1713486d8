// The mount table text of /proc/self/mountinfo: every mount read has an
// absolute mount point, and the mount found for a path leads it.
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "os/mounts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto table = os::parse_mount_info(fuzz::text_of(data, size));
  for (const auto& mount : table.mounts) {
    FUZZ_CHECK(!mount.mount_point.empty() && mount.mount_point.front() == '/');
    const os::Mount* found = os::mount_of(table, mount.mount_point);
    FUZZ_CHECK(found != nullptr);
    // The deepest mount point that leads a path is at least as deep as any other.
    auto depth = [](std::string_view point) {
      while (point.size() > 1 && point.back() == '/') point.remove_suffix(1);
      return point.size();
    };
    FUZZ_CHECK(depth(found->mount_point) >= depth(mount.mount_point));
    FUZZ_CHECK(mount.mount_point.starts_with(found->mount_point.substr(0, depth(found->mount_point))));
    (void)os::path_is_remote(table, mount.mount_point + "/x");
  }
  return 0;
}
