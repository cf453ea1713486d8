#include "native_runtime/file_search/index_control/volume_roots.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/strings.h"
#include "native_runtime/file_search/accelerator/install_layout.h"
#include "native_runtime/file_search/accelerator/client_volume.h"
#include "native_runtime/file_search/index/index_roots.h"
#include "os/env.h"
#include "payload/json.h"

namespace native_runtime::file_search {
namespace {

constexpr std::size_t kSysfsValueBytes = 64;
constexpr std::size_t kUdevRecordBytes = 1 << 20;

std::unexpected<std::string> failure(std::string_view code) { return std::unexpected(std::string(code)); }

bool cancelled(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_seq_cst); }

const os::Mount* mount_on(const os::MountTable& table, std::string_view point) {
  const os::Mount* found = nullptr;
  for (const auto& mount : table.mounts)
    if (mount.mount_point == point) found = &mount;
  return found;
}

std::optional<std::string> sysfs_value(os::Env& env, const std::string& path) {
  auto text = env.read_file(path, kSysfsValueBytes, os::Follow::Yes);
  if (!text) return std::nullopt;
  return std::string(base::trim_ascii(*text));
}

bool sysfs_has(os::Env& env, const std::string& path) { return env.file_info(path, os::Follow::Yes).has_value(); }

// The kernel's name of the block device a source names; a /dev/mapper name
// is a link to the dm device.
std::optional<std::string> block_device_name(os::Env& env, std::string_view source) {
  if (!source.starts_with("/dev/")) return std::nullopt;
  std::string name(source.substr(source.find_last_of('/') + 1));
  if (!name.empty() && sysfs_has(env, "/sys/class/block/" + name + "/dev")) return name;
  std::error_code error;
  const auto target = std::filesystem::canonical(std::string(source), error);
  if (error) return std::nullopt;
  name = target.filename().string();
  if (name.empty() || !sysfs_has(env, "/sys/class/block/" + name + "/dev")) return std::nullopt;
  return name;
}

// Optical drives and RAM disks are no volumes to index.
bool is_excluded_device(std::string_view name) {
  return name.starts_with("sr") || name.starts_with("ram") || name.starts_with("zram");
}

// The disk a device is or belongs to: /sys/block lists disks only, and a
// partition is a folder of its disk there.
std::optional<std::string> disk_of(os::Env& env, const std::string& name) {
  if (sysfs_has(env, "/sys/block/" + name)) return name;
  auto disks = env.list_directory("/sys/block");
  if (!disks) return std::nullopt;
  std::sort(disks->begin(), disks->end());
  for (const auto& disk : *disks)
    if (sysfs_has(env, "/sys/block/" + disk + "/" + name + "/partition")) return disk;
  return std::nullopt;
}

std::optional<std::string> udev_value(const std::string& record, std::string_view key) {
  for (auto line : base::split_nonempty(record, '\n')) {
    if (line.starts_with("E:") && line.substr(2).starts_with(key) && line.size() > 2 + key.size() &&
        line[2 + key.size()] == '=') {
      return std::string(line.substr(3 + key.size()));
    }
  }
  return std::nullopt;
}

bool is_ntfs(const os::Mount& mount, const std::optional<std::string>& udev) {
  if (mount.type == "ntfs" || mount.type == "ntfs3") return true;
  if (mount.type != "fuseblk" && mount.type != "fuse") return false;
  return udev && udev_value(*udev, "ID_FS_TYPE") == "ntfs";
}

std::string full_lower(std::string_view text) {
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  return lowered;
}

std::string lower_key(std::string_view key) { return base::ascii_lower(key); }

}  // namespace

std::optional<IndexRootEntry> describe_volume_root(os::Env& env, const os::MountTable& table,
                                                   std::string_view mount_point) {
  const os::Mount* mount = mount_on(table, mount_point);
  if (!mount) return std::nullopt;
  auto name = block_device_name(env, mount->source);
  if (!name || is_excluded_device(*name)) return std::nullopt;
  auto disk = disk_of(env, *name);
  if (!disk) return std::nullopt;
  const auto removable = sysfs_value(env, "/sys/block/" + *disk + "/removable");
  std::uint8_t kind = 0;
  if (removable == "1") kind = kRemovableKind;
  else if (removable == "0") kind = kFixedKind;
  else return std::nullopt;

  const auto numbers = sysfs_value(env, "/sys/class/block/" + *name + "/dev");
  if (!numbers || numbers->empty()) return std::nullopt;
  auto udev = env.read_file("/run/udev/data/b" + *numbers, kUdevRecordBytes, os::Follow::No);
  std::optional<std::string> record;
  if (udev) record = std::move(*udev);
  const auto uuid = record ? udev_value(*record, "ID_FS_UUID") : std::nullopt;

  IndexRootEntry entry;
  entry.key = lower_key(uuid && !uuid->empty() ? "uuid:" + *uuid : "dev:" + *numbers);
  entry.root = std::string(mount_point);
  std::error_code error;
  const auto canonical = std::filesystem::canonical(std::string(mount_point), error);
  if (!error && resolve_user_path(canonical.string())) entry.root = canonical.string();
  entry.accelerable = is_ntfs(*mount, record) && entry.root == mount->mount_point;
  entry.enumerated = true;
  entry.kind = kind;
  return entry;
}

base::Result<std::vector<IndexRootEntry>> enumerate_index_roots(os::Env& env, std::span<const std::string> configured,
                                                                const std::atomic<bool>& cancel) {
  os::MountTable table;
  if (auto read = os::read_mount_table(env)) table = std::move(*read);

  std::vector<IndexRootEntry> volumes;
  std::vector<std::string> network;
  std::set<std::string> seen_points;
  for (const auto& mount : table.mounts) {
    if (cancelled(cancel)) return failure("file-search:cancelled");
    // A point listed twice is described once, by the mount on top.
    if (!seen_points.insert(mount.mount_point).second) continue;
    if (os::is_network_filesystem(mount.type)) {
      network.push_back(mount.mount_point);
      continue;
    }
    if (auto entry = describe_volume_root(env, table, mount.mount_point)) volumes.push_back(std::move(*entry));
  }
  const std::size_t considered = std::min(configured.size(), kMaxConsideredConfiguredRoots);
  for (const auto& root : configured.first(considered)) {
    if (os::path_is_remote(table, root)) network.push_back(root);
  }

  std::stable_sort(volumes.begin(), volumes.end(), [](const IndexRootEntry& a, const IndexRootEntry& b) {
    if (a.accelerable != b.accelerable) return a.accelerable;
    return a.root.size() < b.root.size();
  });
  std::vector<IndexRootEntry> roots;
  std::set<std::string> keys;
  for (auto& volume : volumes) {
    if (keys.insert(lower_key(volume.key)).second) roots.push_back(std::move(volume));
  }

  std::set<std::string> remote_keys;
  for (const auto& path : network) {
    if (cancelled(cancel)) return failure("file-search:cancelled");
    if (auto checked = resolve_user_path(path); !checked) return failure(checked.error());
    std::string key = "remote:" + full_lower(path);
    if (!remote_keys.insert(key).second) continue;
    roots.push_back(IndexRootEntry{path, std::move(key), false, true, true, kRemoteKind});
  }

  if (roots.empty()) return failure("file-search:scope-unavailable");
  if (roots.size() > kMaxEnumeratedRoots) return failure("file-search:scope");
  return roots;
}

std::vector<std::string> collect_drive_roots(os::Env& env, const os::MountTable& table) {
  std::vector<std::string> roots;
  std::set<std::string> seen;
  for (const auto& mount : table.mounts) {
    if (mount.type != "ntfs" && mount.type != "ntfs3" && mount.type != "fuseblk") continue;
    if (!seen.insert(mount.mount_point).second) continue;
    // The program's own view: the mount and what udev says of its device;
    // reading the device is the service's alone.
    const auto volume = accelerator::client_volume_of(env, table, mount.mount_point);
    if (volume && volume->mount_point == mount.mount_point) roots.push_back(mount.mount_point);
  }
  return roots;
}

payload::Json build_acceleration_status(os::Env& env, const accelerator::InstallSettings& settings, bool enabled) {
  os::MountTable table;
  if (auto read = os::read_mount_table(env)) table = std::move(*read);
  payload::Json volumes = payload::Json::array();
  for (auto& root : collect_drive_roots(env, table)) volumes.push_back(std::move(root));
  return payload::Json{{"supported", true},
                       {"enabled", enabled},
                       {"installed", accelerator::accelerator_service_installed(settings)},
                       {"volumes", std::move(volumes)}};
}

}  // namespace native_runtime::file_search
