/*
 * Turns the mount table into the root list for automatic indexing and into the volume list of the
 * acceleration status. Each local mount is classified as a block device and given a key from
 * udev's record or its device numbers; the volumes are then sorted and reduced to one root per
 * key. Network mounts and remote configured roots follow, with keys of their own kind. A mount
 * table that cannot be read is treated as an empty one.
 */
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

constexpr std::size_t kUdevRecordBytes = 1 << 20;

std::unexpected<std::string> failure(std::string_view code) { return std::unexpected(std::string(code)); }

bool cancelled(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_seq_cst); }

// Scans to the end so that the last match wins: a later mount on the same point covers the earlier
// ones.
const os::Mount* mount_on(const os::MountTable& table, std::string_view point) {
  const os::Mount* found = nullptr;
  for (const auto& mount : table.mounts)
    if (mount.mount_point == point) found = &mount;
  return found;
}

std::optional<std::string> udev_value(const std::string& record, std::string_view key) {
  for (auto line : base::split_nonempty(record, '\n')) {
    // For the key ID_FS_TYPE (10 characters) the line "E:ID_FS_TYPE=ntfs" has its equals sign at
    // index 12 and its value from 13. The size test keeps index 12 in range, and the test for the
    // sign rejects longer keys that merely begin the same way. A line with nothing after the sign
    // gives an empty string, not none.
    if (line.starts_with("E:") && line.substr(2).starts_with(key) && line.size() > 2 + key.size() &&
        line[2 + key.size()] == '=') {
      return std::string(line.substr(3 + key.size()));
    }
  }
  return std::nullopt;
}

bool is_ntfs(const os::Mount& mount, const std::optional<std::string>& udev) {
  if (mount.type == "ntfs" || mount.type == "ntfs3") return true;
  // A FUSE mount type does not tell which filesystem lies behind it, so udev's record decides;
  // without a record the answer is no.
  if (mount.type != "fuseblk" && mount.type != "fuse") return false;
  return udev && udev_value(*udev, "ID_FS_TYPE") == "ntfs";
}

// Lowers the whole Unicode range with the root locale, so the keys do not change with the user's
// language settings.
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
  const auto device = os::classify_block_device(env, *mount);
  if (!device) return std::nullopt;
  const std::uint8_t kind = device->removable ? kRemovableKind : kFixedKind;
  const auto& numbers = device->numbers;
  // A record that cannot be read is no error: the key then falls back to the device numbers, and a
  // FUSE mount is not taken for NTFS.
  auto udev = env.read_file("/run/udev/data/b" + numbers, kUdevRecordBytes, os::Follow::No);
  std::optional<std::string> record;
  if (udev) record = std::move(*udev);
  const auto uuid = record ? udev_value(*record, "ID_FS_UUID") : std::nullopt;

  IndexRootEntry entry;
  // A UUID of 12AB gives "uuid:12ab"; a missing or empty one on device 8:1 gives "dev:8:1". Two
  // mounts of one volume share a key, which is how the enumeration recognises them.
  entry.key = lower_key(uuid && !uuid->empty() ? "uuid:" + *uuid : "dev:" + numbers);
  entry.root = std::string(mount_point);
  std::error_code error;
  const auto canonical = std::filesystem::canonical(std::string(mount_point), error);
  // The canonical path replaces the mount point only when it resolves and passes the root check;
  // otherwise the mount point stays.
  if (!error && resolve_user_path(canonical.string())) entry.root = canonical.string();
  // A root whose canonical path differs from the mount point is still indexed, but without
  // acceleration.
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
    // Sorted out before the device lookup, since a network mount has no local block device to
    // describe.
    if (os::is_network_filesystem(mount.type)) {
      network.push_back(mount.mount_point);
      continue;
    }
    if (auto entry = describe_volume_root(env, table, mount.mount_point)) volumes.push_back(std::move(*entry));
  }
  // Only the first 32 configured roots are looked at: of 40, the last 8 are ignored. The minimum
  // also keeps `first` within the span.
  const std::size_t considered = std::min(configured.size(), kMaxConsideredConfiguredRoots);
  for (const auto& root : configured.first(considered)) {
    if (os::path_is_remote(table, root)) network.push_back(root);
  }

  // The order decides which mount of a volume survives the key check below: accelerable ones
  // first, then the shorter path, then table order. With one volume on both /mnt/data and /data,
  // equally accelerable, /data is kept.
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
    // One network path that fails the check fails the whole enumeration, whereas a local mount
    // that cannot be described is just left out.
    if (auto checked = resolve_user_path(path); !checked) return failure(checked.error());
    // Paths that differ only in case count as one network root, and the first spelling met is the
    // one kept.
    std::string key = "remote:" + full_lower(path);
    if (!remote_keys.insert(key).second) continue;
    roots.push_back(IndexRootEntry{path, std::move(key), false, true, true, kRemoteKind});
  }

  if (roots.empty()) return failure("file-search:scope-unavailable");
  // Too many roots are refused rather than cut short: 256 pass, 257 fail.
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
    // The lookup must name this very mount point; a path with no volume, or whose volume is
    // mounted elsewhere, is left out.
    if (volume && volume->mount_point == mount.mount_point) roots.push_back(mount.mount_point);
  }
  return roots;
}

// The saved choice and the installed service are reported separately, so the two may disagree, for
// instance when the choice is on and the service is absent.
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
