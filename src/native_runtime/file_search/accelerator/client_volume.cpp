#include "native_runtime/file_search/accelerator/client_volume.h"

#include <cctype>
#include <charconv>

#include "base/strings.h"

namespace native_runtime::file_search::accelerator {

namespace {

struct UdevRecord {
  std::string type;
  std::string uuid;
};

// udev's database entry of the block device a source names, found through
// the device's major:minor in sysfs.
std::optional<UdevRecord> udev_record(os::Env& env, std::string_view source) {
  if (!source.starts_with("/dev/")) return std::nullopt;
  const auto name = source.substr(source.find_last_of('/') + 1);
  if (name.empty()) return std::nullopt;
  auto numbers = env.read_file("/sys/class/block/" + std::string(name) + "/dev", 64, os::Follow::Yes);
  if (!numbers) return std::nullopt;
  std::string device(base::trim_ascii(*numbers));
  auto data = env.read_file("/run/udev/data/b" + device, 1 << 20, os::Follow::No);
  if (!data) return std::nullopt;
  UdevRecord record;
  for (auto line : base::split_nonempty(*data, '\n')) {
    if (line.starts_with("E:ID_FS_TYPE=")) record.type = line.substr(13);
    if (line.starts_with("E:ID_FS_UUID=")) record.uuid = line.substr(13);
  }
  return record;
}

// An NTFS UUID is the 64-bit serial in 16 hex digits; the low 32 bits are
// the last eight.
std::optional<std::uint32_t> serial_of_uuid(std::string_view uuid) {
  if (uuid.size() != 16) return std::nullopt;
  std::uint32_t serial = 0;
  const auto low = uuid.substr(8);
  const auto parsed = std::from_chars(low.data(), low.data() + low.size(), serial, 16);
  if (parsed.ec != std::errc{} || parsed.ptr != low.data() + low.size()) return std::nullopt;
  for (char c : uuid.substr(0, 8))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return serial;
}

}  // namespace

std::optional<ClientVolume> client_volume_of(os::Env& env, const os::MountTable& table, std::string_view path) {
  const os::Mount* mount = os::mount_of(table, path);
  if (!mount || os::is_network_filesystem(mount->type)) return std::nullopt;
  // The drivers the service reads block devices of (ntfs-3g on a device is
  // fuseblk).
  const bool kernel = mount->type == "ntfs3" || mount->type == "ntfs";
  const bool fuse = mount->type == "fuseblk";
  if (!kernel && !fuse) return std::nullopt;
  auto record = udev_record(env, mount->source);
  if (!record || (fuse && record->type != "ntfs")) return std::nullopt;
  auto serial = serial_of_uuid(record->uuid);
  if (!serial) return std::nullopt;
  return ClientVolume{mount->mount_point, *serial};
}

}  // namespace native_runtime::file_search::accelerator
