/*
 * Folds JSON objects into counted groups in one pass. A hash index maps each item's joined key
 * texts to a slot in two parallel vectors, the group's first item and its tally, so the output
 * order does not depend on hashing.
 */
#include "native_runtime/system/hardware/device_groups.h"

#include <string>
#include <unordered_map>

namespace native_runtime::system::hardware {

scripts::HardwareJson group_devices(const std::vector<scripts::HardwareJson>& items,
                                    std::span<const std::string_view> keys, std::size_t max_groups) {
  using Json = scripts::HardwareJson;
  std::vector<Json> groups;
  std::vector<std::uint64_t> counts;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& item : items) {
    std::string key;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) key += "\x1F";
      // Each key member must be present. A non-string value is compared by its JSON dump, so the
      // number 1 and the string "1" share a group.
      const auto& value = item.at(std::string(keys[i]));
      key += value.is_string() ? value.get<std::string>() : value.dump();
    }
    // The size is taken before the push, so a new key gets the slot its group is about to fill; a
    // repeated key keeps its old slot.
    const auto [found, added] = index.emplace(std::move(key), groups.size());
    if (added) {
      groups.push_back(item);
      counts.push_back(0);
    }
    ++counts[found->second];
  }
  Json out = Json::array();
  // The limit applies only here, so the counts of the groups kept still include items that came
  // late in the list.
  for (std::size_t i = 0; i < groups.size() && i < max_groups; ++i) {
    Json entry = groups[i];
    entry["count"] = counts[i];
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace native_runtime::system::hardware
