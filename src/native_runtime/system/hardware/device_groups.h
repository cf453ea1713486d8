#pragma once
// The device lists of the hardware views: items grouped by some of their
// members, each group one entry with its first item's members and "count",
// groups in the order of their first item, the first 40 only.
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "native_runtime/system/scripts/runners.h"

namespace native_runtime::system::hardware {

inline constexpr std::size_t kMaxDeviceGroups = 40;

// `items` are objects; two items share a group when the members `keys`
// have equal texts (joined with U+001F, as the key of the group).
scripts::HardwareJson group_devices(const std::vector<scripts::HardwareJson>& items,
                                    std::span<const std::string_view> keys,
                                    std::size_t max_groups = kMaxDeviceGroups);

}  // namespace native_runtime::system::hardware
