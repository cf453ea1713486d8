/*
 * Turns one user's folders and a system root into the rules of the low and medium tiers.
 * program_cleanup_bases settles the root and asks cleanup_user whose folders count, and the two
 * tier functions then build targets, age limits and owner lists from that. An empty path stands
 * for an unknown folder all the way through, and its targets are left out. Nothing is removed or
 * kept between calls here.
 */
#include "native_runtime/system/cleanup/rules.h"

#include <pwd.h>
#include <unistd.h>

#include "base/strings.h"
#include "native_runtime/system/elevation/elevation.h"
#include "os/env.h"
#include "os/stand_ins.h"

namespace native_runtime::system::cleanup {
namespace {

namespace fs = std::filesystem;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The relative part must not begin with a slash, because joining an absolute path replaces the
// left side. With root /fixture, "var/tmp" gives /fixture/var/tmp, but "/var/tmp" would leave the
// fixture.
std::string system_path(const CleanupBases& bases, std::string_view relative) {
  const fs::path root = bases.system_root.empty() ? fs::path("/") : bases.system_root;
  return (root / relative).string();
}

// The system's folders: root's files and the user's own.
std::vector<std::uint32_t> system_owners(const CleanupUser& user) {
  // When the user is root, one entry is enough. User 1000 gives {1000, 0}.
  if (user.uid == 0) return {0};
  return {user.uid, 0};
}

bool is_folder(os::Env& env, const fs::path& path) {
  // Without following, a link to a folder has the kind of a link and so is no folder here.
  auto info = env.file_info(path, os::Follow::No);
  return info && info->kind == os::FileKind::Directory;
}

}  // namespace

base::Result<std::string> parse_cleanup_tier(std::string_view text) {
  const std::string tier = base::ascii_lower(base::trim_unicode(text));
  if (tier == "high" || tier == "low") return tier;
  if (tier == "med" || tier == "medium") return std::string("medium");
  return base::fail(std::string(kUnknownCleanupTier));
}

std::string resolve_system_drive(std::optional<std::string_view> system_drive) {
  if (!system_drive) return "C:";
  const std::string_view value = base::trim_unicode(*system_drive);
  // The size is tested first, so both index reads stay inside the text.
  if (value.size() == 2 && is_ascii_letter(value[0]) && value[1] == ':') {
    // Clearing bit 0x20 upper-cases an ASCII letter: 'c' (0x63) becomes 'C' (0x43), and 'C' stays
    // as it is. This holds only for letters, which the test above has established.
    return std::string(1, static_cast<char>(value[0] & ~0x20)) + ":";
  }
  return "C:";
}

std::optional<fs::path> password_home(std::uint32_t uid) {
  // The strings of the entry point into this buffer, so the home must be copied into a path before
  // the function returns. A record too large for it makes the lookup fail, which gives no home.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 for an unknown id as well and only leaves found null, so both are tested.
  // A home that is not absolute is refused, since it would depend on the working directory.
  if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      entry.pw_dir == nullptr || entry.pw_dir[0] != '/') {
    return std::nullopt;
  }
  return fs::path(entry.pw_dir);
}

CleanupUser cleanup_user(os::Env& env, bool elevated, const HomeLookup& lookup, const fs::path& system_root) {
  // The variable is read only when elevated. If it is absent, is no number, exceeds 32 bits or
  // names a user without a home, control falls through to the user running the process.
  if (elevated) {
    const auto named = env.variable(kPkexecUidVariable);
    const auto uid = named ? base::parse_u64(base::trim_ascii(*named)) : std::nullopt;
    // The range is tested before the cast: 4294967296 would otherwise narrow to 0, which is root.
    if (uid && *uid <= UINT32_MAX) {
      if (auto home = lookup(static_cast<std::uint32_t>(*uid))) {
        CleanupUser user;
        user.uid = static_cast<std::uint32_t>(*uid);
        user.home = *home;
        // These come from the looked-up home and not from the Env, which describes the process
        // running as root.
        user.cache = *home / ".cache";
        user.config = *home / ".config";
        user.temp = (system_root.empty() ? fs::path("/") : system_root) / "tmp";
        user.home_trash = *home / ".local" / "share" / "Trash";
        return user;
      }
    }
  }
  // home_trash stays unset here, and a folder the Env cannot name becomes an empty path that the
  // rules skip.
  CleanupUser user;
  user.uid = static_cast<std::uint32_t>(::geteuid());
  user.home = env.home_dir().value_or(fs::path());
  user.cache = env.cache_home_dir().value_or(fs::path());
  user.config = env.config_home_dir().value_or(fs::path());
  user.temp = env.temp_dir();
  return user;
}

CleanupBases program_cleanup_bases(os::Env& env, const HomeLookup& lookup) {
  fs::path root;
  if (auto test_root = os::stand_in(env, os::StandIn::CleanupRoot)) root = *test_root;
  const auto elevated = elevation::is_process_elevated();
  // A failed elevation check counts as not elevated.
  return CleanupBases{root, cleanup_user(env, elevated && *elevated, lookup, root)};
}

std::vector<std::string> collect_cleanup_paths(os::Env& env, const fs::path& base,
                                               const std::vector<std::string>& relative) {
  std::vector<std::string> paths;
  // Joining onto an empty base would give a relative path, looked up in the working directory.
  if (base.empty()) return paths;
  for (const auto& part : relative) {
    const fs::path path = base / part;
    if (is_folder(env, path)) paths.push_back(path.string());
  }
  return paths;
}

std::vector<CleanupRule> low_tier_rules(os::Env& env, const CleanupBases& bases) {
  const CleanupUser& user = bases.user;
  std::vector<CleanupRule> rules;
  const std::vector<std::uint32_t> mine{user.uid};
  CleanupRule user_temp{"user_temp", kThreeDays, {}, mine, std::nullopt};
  // The folder is not checked for existence, as the walk passes over a target it cannot open.
  if (!user.temp.empty()) user_temp.targets.push_back(user.temp.string());
  rules.push_back(std::move(user_temp));
  rules.push_back({"windows_temp", kSevenDays, {system_path(bases, "var/tmp")}, mine, std::nullopt});

  CleanupRule browsers{"browser_cache", std::nullopt, {}, mine, std::nullopt};
  for (const char* browser : {"google-chrome", "microsoft-edge", "chromium"}) {
    // Both bases are searched because Chromium-based browsers keep some caches in the profile
    // below the configuration folder, next to data that must stay. Only the named cache folders
    // become targets, for example google-chrome/Default/Cache.
    for (const fs::path& base : {user.cache, user.config}) {
      if (base.empty()) continue;
      const fs::path folder = base / browser;
      auto profiles = env.list_directory(folder);
      if (!profiles) continue;
      // Every entry is tried as a profile. Plain files and folders without such caches drop out in
      // collect_cleanup_paths.
      for (const auto& profile : *profiles) {
        for (auto& path : collect_cleanup_paths(env, folder / profile, {"Cache", "Code Cache", "GPUCache", "ShaderCache"}))
          browsers.targets.push_back(std::move(path));
      }
    }
  }
  rules.push_back(std::move(browsers));

  CleanupRule thumbnails{"thumbnail_cache", std::nullopt, {}, mine, std::nullopt};
  if (!user.cache.empty()) thumbnails.targets.push_back((user.cache / "thumbnails").string());
  rules.push_back(std::move(thumbnails));

  CleanupRule shaders{"shader_cache", std::nullopt,
                      collect_cleanup_paths(env, user.cache, {"mesa_shader_cache", "mesa_shader_cache_db", "nvidia/GLCache"}),
                      mine, std::nullopt};
  // This cache sits directly in the home, so it needs a second call with another base.
  for (auto& path : collect_cleanup_paths(env, user.home, {".nv/ComputeCache"})) shaders.targets.push_back(std::move(path));
  rules.push_back(std::move(shaders));

  rules.push_back({"wer_reports",
                   kSevenDays,
                   {system_path(bases, "var/crash"), system_path(bases, "var/lib/systemd/coredump")},
                   system_owners(user),
                   std::nullopt});
  return rules;
}

std::vector<CleanupRule> medium_tier_rules(os::Env&, const CleanupBases& bases) {
  const CleanupUser& user = bases.user;
  std::vector<CleanupRule> rules;
  const std::vector<std::uint32_t> system = system_owners(user);
  // No age limit applies, so a matching package file qualifies however new it is.
  rules.push_back({"windows_update_cache", std::nullopt, {system_path(bases, "var/cache/apt/archives")}, system,
                   std::string(".deb")});
  rules.push_back({"delivery_optimization", std::nullopt, {system_path(bases, "var/lib/snapd/cache")}, system,
                   std::nullopt});
  rules.push_back({"windows_logs",
                   kSevenDays,
                   {system_path(bases, "var/log/apt"), system_path(bases, "var/log/installer")},
                   system,
                   std::nullopt});
  CleanupRule developer{"developer_cache", std::nullopt, {}, {user.uid}, std::nullopt};
  // npm's cache hangs off the home and the others off the cache folder, so each base is tested
  // separately and one can be missing without losing the other.
  if (!user.home.empty()) developer.targets.push_back((user.home / ".npm" / "_cacache").string());
  if (!user.cache.empty()) {
    for (const char* name : {"pip", "pnpm", "yarn"}) developer.targets.push_back((user.cache / name).string());
  }
  rules.push_back(std::move(developer));
  return rules;
}

}  // namespace native_runtime::system::cleanup
