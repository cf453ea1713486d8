#pragma once
// The roots of automatic indexing, found rather than typed: every local
// volume once (a mount of a fixed or removable block device, by its
// preferred mount point), then the network mounts and the configured roots
// that lie on the network. Each root carries a key naming its volume or its
// network location.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/mounts.h"
#include "payload/json_fwd.h"

namespace os {
class Env;
}
namespace native_runtime::file_search::accelerator {
struct InstallSettings;
}

namespace native_runtime::file_search {

inline constexpr std::size_t kMaxEnumeratedRoots = 256;
inline constexpr std::size_t kMaxConsideredConfiguredRoots = 32;

// The mount's class, as the automatic root list keeps it.
inline constexpr std::uint8_t kRemovableKind = 2;
inline constexpr std::uint8_t kFixedKind = 3;
inline constexpr std::uint8_t kRemoteKind = 4;

struct IndexRootEntry {
  std::string root;
  std::string key;  // "uuid:…" or "dev:major:minor" for a volume, "remote:…" for the network
  bool accelerable = false;
  bool remote = false;
  bool enumerated = false;
  std::uint8_t kind = 0;
  bool operator==(const IndexRootEntry&) const = default;
};

// The volume mounted on exactly `mount_point` (the top mount there); none
// unless it is a fixed or removable block device.
std::optional<IndexRootEntry> describe_volume_root(os::Env& env, const os::MountTable& table,
                                                   std::string_view mount_point);

// "file-search:cancelled" when `cancel` is seen set, "file-search:scope"
// for a network root that fails the root check or more than 256 roots,
// "file-search:scope-unavailable" for none.
base::Result<std::vector<IndexRootEntry>> enumerate_index_roots(os::Env& env, std::span<const std::string> configured,
                                                                const std::atomic<bool>& cancel);

// The NTFS mount points, in table order, that the accelerator could read, as
// the program tells without reading their devices: the mount type and udev's
// record of the device.
std::vector<std::string> collect_drive_roots(os::Env& env, const os::MountTable& table);

// {"enabled","installed","supported","volumes"}.
payload::Json build_acceleration_status(os::Env& env, const accelerator::InstallSettings& settings, bool enabled);

}  // namespace native_runtime::file_search
