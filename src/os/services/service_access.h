#pragma once
// Access lists of services, kept as their text ("D:P(A;;GA;;;SY)...") and
// evaluated for the caller the kernel names: uid 0 is SYSTEM and the
// Administrators, any other uid the SID "S-1-22-1-" + uid.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os::services {

struct AccessEntry {
  bool allow = true;
  std::uint32_t mask = 0;
  std::string sid;  // an alias (SY, BA, BU, AU, WD) or a SID text
};

// Nothing when the text is not a DACL of allow and deny entries with known
// rights.
std::optional<std::vector<AccessEntry>> parse_service_dacl(std::string_view text);

// The rights of `desired` that the list grants to `uid`, in entry order (a
// deny entry takes what no earlier entry granted).
std::uint32_t granted_service_access(const std::vector<AccessEntry>& entries, std::uint32_t uid);

bool service_access_allowed(std::string_view dacl, std::uint32_t uid, std::uint32_t desired);

// Whether an allow entry of the list names `uid` itself ("S-1-22-1-" + uid):
// the user a service was installed for.
bool service_dacl_names_user(std::string_view dacl, std::uint32_t uid);

}  // namespace os::services
