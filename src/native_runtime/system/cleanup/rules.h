#pragma once
// The clean-up's tiers and the folders each of their categories covers.
//
//   low     user_temp (3 days, the temporary folder), windows_temp (7 days,
//           var/tmp), browser_cache, thumbnail_cache,
//           shader_cache, wer_reports (7 days, the crash and core-dump folders)
//   medium  windows_update_cache (APT's downloaded .deb files),
//           delivery_optimization (snapd's download cache), windows_logs
//           (7 days, APT's and the installer's logs), developer_cache
//   high    hibernation, restore_points, recycle_bin (high_tier.h)
//
// The ids are the ones the pages know. The system folders sit below a root
// ("/" in the program, a fixture folder in tests) and the user's below the
// home of the user the clean-up is for: the user who asked for the program's
// relaunch as root (PKEXEC_UID), else the user running it. A category takes
// only that user's files (and root's in the system's package, log and crash
// folders), whoever else can write where it looks.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::system::cleanup {

inline constexpr std::string_view kUnknownCleanupTier = "Unknown cleanup tier";
inline constexpr std::string_view kPkexecUidVariable = "PKEXEC_UID";
inline constexpr std::uint64_t kThreeDays = 259200;
inline constexpr std::uint64_t kSevenDays = 604800;

// " High " gives "high", "LOW" "low", "med" and "Medium" "medium": Unicode
// trim, ASCII lower case. Anything else fails with kUnknownCleanupTier.
base::Result<std::string> parse_cleanup_tier(std::string_view text);

// The SystemDrive rule on its value: exactly an ASCII letter and ":" after
// trimming gives that letter upper-cased and ":", anything else (none
// included) "C:". The Linux scan reports "/" instead.
std::string resolve_system_drive(std::optional<std::string_view> system_drive);
inline constexpr std::string_view kLinuxSystemDrive = "/";

struct CleanupRule {
  std::string rule_id;
  // Files modified more recently than this are left alone.
  std::optional<std::uint64_t> min_age_secs;
  std::vector<std::string> targets;
  // Only the files one of these users owns: the user cleaned for, and root
  // too in the system's own folders. Never another user's file, even in a
  // folder everyone writes to.
  std::vector<std::uint32_t> owners;
  // Only the files directly in a target whose names end so; its sub-folders
  // are not entered (APT's cache keeps its lock and partial downloads there).
  std::optional<std::string> name_suffix;
};

// The user whose folders the rules cover.
struct CleanupUser {
  std::uint32_t uid = 0;
  std::filesystem::path home;
  std::filesystem::path cache;   // ~/.cache
  std::filesystem::path config;  // ~/.config
  std::filesystem::path temp;    // where user_temp looks
  std::optional<std::filesystem::path> home_trash;  // none: the Env's own
};

// The home folder of a user id in the password database.
using HomeLookup = std::function<std::optional<std::filesystem::path>(std::uint32_t uid)>;
std::optional<std::filesystem::path> password_home(std::uint32_t uid);

// Run as root with PKEXEC_UID naming a user with a home: that user, with the
// default XDG folders below the home, the system temporary folder (tmp below
// `system_root`) and ~/.local/share/Trash. Otherwise the user running the
// program, with the Env's folders.
CleanupUser cleanup_user(os::Env& env, bool elevated, const HomeLookup& lookup = password_home,
                         const std::filesystem::path& system_root = {});

struct CleanupBases {
  // Where the system's folders are ("" for "/").
  std::filesystem::path system_root;
  CleanupUser user;
};
// The program's: "/" (or the test root) and cleanup_user for this process.
CleanupBases program_cleanup_bases(os::Env& env, const HomeLookup& lookup = password_home);

// Of `base` joined with each relative path, in order, those that are folders
// (links not followed; a path that cannot be examined is left out).
std::vector<std::string> collect_cleanup_paths(os::Env& env, const std::filesystem::path& base,
                                               const std::vector<std::string>& relative);

// Built afresh for each call from the folders as they are now.
std::vector<CleanupRule> low_tier_rules(os::Env& env, const CleanupBases& bases);
std::vector<CleanupRule> medium_tier_rules(os::Env& env, const CleanupBases& bases);

}  // namespace native_runtime::system::cleanup
