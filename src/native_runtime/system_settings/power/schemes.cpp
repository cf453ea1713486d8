/*
 * Turns the profiles of the power-profiles daemon into schemes with stable identifiers and
 * switches between them. Enumerating also stores the daemon's answer in the result, and activating
 * needs that same result to know whom to tell. With no daemon, one built-in balanced scheme stands
 * in and activating it does nothing.
 */
#include <algorithm>
#include <array>
#include <vector>

#include "base/log.h"
#include "native_runtime/system_settings/power/power.h"
#include "os/digest.h"

namespace native_runtime::system_settings {
namespace {

// Pairs a profile name, matched exactly, with its fixed identifier.
struct KnownProfile {
  std::string_view profile;
  std::string_view id;
};
// The identifiers of the three standard power plans.
constexpr std::array<KnownProfile, 3> kKnownProfiles{{
    {"power-saver", "A1841308-3541-4FAB-BC81-F71556F20B4A"},
    {"balanced", kBalancedSchemeId},
    {"performance", "8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C"},
}};

// The namespace of the name-derived identifiers (a fixed random UUID of ours).
constexpr SchemeGuid kProfileNamespace{0x5d, 0x0b, 0x8e, 0x71, 0x2c, 0x4a, 0x4f, 0x93,
                                       0xa6, 0x1e, 0x37, 0xc2, 0x90, 0x5b, 0xd4, 0x18};

}  // namespace

std::string scheme_id_of_profile(std::string_view profile) {
  for (const auto& known : kKnownProfiles)
    if (known.profile == profile) return std::string(known.id);
  // A version-5 UUID hashes the namespace bytes first and the name after them. Changing either the
  // bytes or the order would change every derived identifier.
  std::vector<std::uint8_t> input(kProfileNamespace.begin(), kProfileNamespace.end());
  input.insert(input.end(), profile.begin(), profile.end());
  const auto digest = os::sha1(input).value_or(os::Sha1Digest{});
  SchemeGuid guid{};
  // SHA-1 gives 20 bytes; the identifier takes the first 16.
  std::copy_n(digest.begin(), guid.size(), guid.begin());
  // The high nibble becomes the version and the low one stays: 0xAB becomes 0x5B.
  guid[6] = static_cast<std::uint8_t>((guid[6] & 0x0F) | 0x50);  // version 5
  // The top two bits become binary 10 and the other six stay: 0xFF becomes 0xBF.
  guid[8] = static_cast<std::uint8_t>((guid[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return scheme_id_text(guid);
}

base::Result<PowerSchemes> enumerate_power_schemes(const os::Env& env) {
  auto daemon = os::power::read_power_profiles(env);
  if (!daemon) {
    base::log::warn("native_runtime::system_settings", "power profiles unreadable: " + daemon.error());
    return base::fail("unavailable");
  }
  PowerSchemes out;
  // The call succeeded but found no daemon, which is not an error, unlike the failure above.
  if (!*daemon) {
    out.schemes.push_back({std::string(kBalancedSchemeId), "balanced", "balanced"});
    out.active_id = kBalancedSchemeId;
    return out;
  }
  for (const auto& profile : (*daemon)->profiles) {
    out.schemes.push_back({scheme_id_of_profile(profile), profile, profile});
  }
  // Derived the same way as the ids in the list, so the active id equals the entry of that
  // profile.
  out.active_id = scheme_id_of_profile((*daemon)->active);
  // Moved last, because the profiles and the active name are read from it above.
  out.daemon = std::move(**daemon);
  return out;
}

base::Status set_active_power_scheme(const os::Env& env, const PowerSchemes& schemes, const PowerScheme& scheme) {
  if (!schemes.daemon) return base::ok();
  if (!os::power::set_active_profile(env, *schemes.daemon, scheme.profile)) return base::fail("write");
  return base::ok();
}

}  // namespace native_runtime::system_settings
