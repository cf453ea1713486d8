#include "native_runtime/file_search/accelerator/volume_check.h"

#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <optional>

#include "base/strings.h"
#include "os/env.h"
#include "os/mounts.h"
#include "os/stand_ins.h"

namespace native_runtime::file_search::accelerator {

namespace {

namespace fs = std::filesystem;

// The last mount listed on exactly this point is the one on top.
const os::Mount* mount_on(const os::MountTable& table, std::string_view point) {
  const os::Mount* found = nullptr;
  for (const auto& mount : table.mounts)
    if (mount.mount_point == point) found = &mount;
  return found;
}

bool is_fuse(const os::Mount& mount) { return mount.type == "fuse" || mount.type == "fuseblk"; }

// A FUSE file system's owner is the user that mounted it; only root's count.
bool mounted_by_root(const os::Mount& mount) {
  for (auto option : base::split_nonempty(mount.super_options, ','))
    if (option == "user_id=0") return true;
  return false;
}

// The test root when one is set: absolute and resolved.
std::optional<fs::path> image_root(const os::Env& env) {
  auto value = os::stand_in(env, os::StandIn::AcceleratorImageRoot);
  if (!value) return std::nullopt;
  std::error_code error;
  auto resolved = fs::canonical(*value, error);
  if (error) return std::nullopt;
  return resolved;
}

bool lies_below(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

// The mount's source, opened and proved to be what the mount reads: the
// block device of the mount's own device number, or (with a test root) an
// image file below that root.
base::Result<os::UniqueFd> open_source(os::Env& env, const os::Mount& mount) {
  if (mount.source.empty() || mount.source.front() != '/') return base::fail(std::string(kVolumeError));
  const bool kernel = mount.type == "ntfs" || mount.type == "ntfs3";
  if (!kernel && !is_fuse(mount)) return base::fail(std::string(kVolumeError));
  if (is_fuse(mount) && !mounted_by_root(mount)) return base::fail(std::string(kVolumeError));
  auto source = os::open_mount_source(mount);
  if (!source) return base::fail(std::string(kVolumeError));
  if (source->block_device) {
    if (mount.type == "fuse" || source->rdev != mount.device) return base::fail(std::string(kVolumeError));
    return std::move(source->fd);
  }
  // An image only where a test root is set, mounted by root's ntfs-3g.
  const auto root = image_root(env);
  if (source->kind != os::FileKind::Regular || mount.type != "fuse" || !root) {
    return base::fail(std::string(kVolumeError));
  }
  std::error_code error;
  const fs::path resolved = fs::canonical(mount.source, error);
  if (error || !lies_below(resolved, *root)) return base::fail(std::string(kVolumeError));
  auto named = env.file_info(resolved, os::Follow::No);
  if (!named || named->device != source->device || named->inode != source->inode) {
    return base::fail(std::string(kVolumeError));
  }
  return std::move(source->fd);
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
  if (!mount) return base::fail(std::string(kVolumeError));
  auto device = open_source(env, *mount);
  if (!device) return base::fail(std::move(device.error()));
  std::array<char, 512> boot{};
  if (::pread(device->get(), boot.data(), boot.size(), 0) != static_cast<ssize_t>(boot.size()))
    return base::fail(std::string(kVolumeError));
  auto serial = ntfs_boot_serial(std::string_view(boot.data(), boot.size()));
  if (!serial) return base::fail(std::move(serial.error()));
  auto opened = std::make_shared<const os::UniqueFd>(std::move(*device));
  const std::string source = "/proc/self/fd/" + std::to_string(opened->get());
  return AcceleratedVolume{mount->mount_point, mount->source, source, std::move(opened), *serial, mount->read_only};
}

}  // namespace native_runtime::file_search::accelerator
