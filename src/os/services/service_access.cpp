/*
 * Reads a service's access list from its text and decides which rights a Unix uid gets from it.
 * Parsing turns each parenthesised entry into an allow or deny flag, a rights mask and a SID;
 * evaluation then walks the entries in order, keeping those whose SID fits the uid. The queries
 * that take text parse it anew on each call, and text that does not parse grants nothing.
 */
#include "os/services/service_access.h"

#include <array>
#include <charconv>

#include "os/services/service_types.h"

namespace os::services {
namespace {

struct RightName {
  std::string_view name;
  std::uint32_t mask;
};

// The generic letter codes are widened to concrete service rights while parsing. A hexadecimal
// mask is instead taken bit for bit.
constexpr std::uint32_t kGenericRead = kReadControl | kServiceQueryConfig | kServiceQueryStatus |
                                       kServiceInterrogate | kServiceEnumerateDependents;
constexpr std::uint32_t kGenericWrite = kReadControl | kServiceChangeConfig;
constexpr std::uint32_t kGenericExecute =
    kReadControl | kServiceStart | kServiceStop | kServicePauseContinue | kServiceUserDefinedControl;

// These codes belong to the rights field only: WD here is the right to write the DACL, while WD as
// a SID is everyone.
constexpr std::array<RightName, 17> kRights{{
    {"GA", kServiceAllAccess}, {"GR", kGenericRead},         {"GW", kGenericWrite},
    {"GX", kGenericExecute},   {"CC", kServiceQueryConfig},  {"DC", kServiceChangeConfig},
    {"LC", kServiceQueryStatus}, {"SW", kServiceEnumerateDependents}, {"RP", kServiceStart},
    {"WP", kServiceStop},      {"DT", kServicePauseContinue}, {"LO", kServiceInterrogate},
    {"CR", kServiceUserDefinedControl}, {"SD", kDelete},     {"RC", kReadControl},
    {"WD", kWriteDac},         {"WO", kWriteOwner},
}};

// Takes a hexadecimal number or two-letter codes run together: "RPWP" is read as RP, then WP, and
// gives kServiceStart | kServiceStop. One unknown code rejects the whole field.
std::optional<std::uint32_t> parse_rights(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) {
    std::uint32_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data() + 2, end, value, 16);
    // Refuses trailing characters, a bare prefix and values beyond 32 bits, which from_chars
    // reports as an error.
    if (ec != std::errc{} || ptr != end || text.size() == 2) return std::nullopt;
    return value;
  }
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto token = text.substr(i, 2);
    bool known = false;
    for (const auto& right : kRights) {
      if (right.name == token) {
        mask |= right.mask;
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;
  }
  return mask;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  // Empty parts are kept, because fields are known by position: "A;;GA;;;SY" gives six parts, with
  // 1, 3 and 4 empty. The parts are views into `text` and must not outlive it.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string user_sid(std::uint32_t uid) { return "S-1-22-1-" + std::to_string(uid); }

bool sid_matches(std::string_view sid, std::uint32_t uid) {
  if (sid == "WD" || sid == "S-1-1-0" || sid == "AU" || sid == "S-1-5-11" || sid == "BU" || sid == "S-1-5-32-545") {
    return true;
  }
  // Root is matched by the system and administrator SIDs and the groups above, but not by its own
  // user SID, so an entry for "S-1-22-1-0" fits nobody.
  if (uid == 0) return sid == "SY" || sid == "S-1-5-18" || sid == "BA" || sid == "S-1-5-32-544";
  return sid == user_sid(uid);
}

}  // namespace

std::optional<std::vector<AccessEntry>> parse_service_dacl(std::string_view text) {
  // A bare "D:" or "D:P" is valid and gives an empty list, which grants nothing; that differs from
  // the nothing returned for bad text.
  if (!text.starts_with("D:")) return std::nullopt;
  text.remove_prefix(2);
  // Control flags before the first entry: protected, auto-inherit flags.
  while (!text.empty() && text.front() != '(') {
    if (text.starts_with("P")) {
      text.remove_prefix(1);
    } else if (text.starts_with("AI") || text.starts_with("AR")) {
      text.remove_prefix(2);
    } else {
      return std::nullopt;
    }
  }
  std::vector<AccessEntry> entries;
  while (!text.empty()) {
    if (text.front() != '(') return std::nullopt;
    const auto close = text.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    const auto fields = split(text.substr(1, close - 1), ';');
    text.remove_prefix(close + 1);
    if (fields.size() != 6) return std::nullopt;
    AccessEntry entry;
    if (fields[0] == "A") {
      entry.allow = true;
    } else if (fields[0] == "D") {
      entry.allow = false;
    } else {
      return std::nullopt;
    }
    // Inheritance flags mean nothing on a service; object types are not used.
    if (!fields[3].empty() || !fields[4].empty() || fields[5].empty()) return std::nullopt;
    const auto mask = parse_rights(fields[2]);
    if (!mask) return std::nullopt;
    entry.mask = *mask;
    entry.sid = std::string(fields[5]);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The first matching entry to mention a right settles it. Denying WP and then allowing RPWP grants
// only RP; with the two entries swapped, both are granted.
std::uint32_t granted_service_access(const std::vector<AccessEntry>& entries, std::uint32_t uid) {
  std::uint32_t granted = 0;
  std::uint32_t denied = 0;
  for (const auto& entry : entries) {
    if (!sid_matches(entry.sid, uid)) continue;
    if (entry.allow) {
      granted |= entry.mask & ~denied;
    } else {
      denied |= entry.mask & ~granted;
    }
  }
  return granted;
}

bool service_dacl_names_user(std::string_view dacl, std::uint32_t uid) {
  const auto entries = parse_service_dacl(dacl);
  // Root is left out, since sid_matches does not recognise it by a user SID. Groups that include
  // the user do not count below either.
  if (!entries || uid == 0) return false;
  const std::string sid = user_sid(uid);
  for (const auto& entry : *entries)
    if (entry.allow && entry.mask != 0 && entry.sid == sid) return true;
  return false;
}

bool service_access_allowed(std::string_view dacl, std::uint32_t uid, std::uint32_t desired) {
  const auto entries = parse_service_dacl(dacl);
  if (!entries) return false;
  // Each desired bit must be granted; a desired mask of 0 passes with any list that parses.
  return (desired & ~granted_service_access(*entries, uid)) == 0;
}

}  // namespace os::services
