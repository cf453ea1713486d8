/*
 * Measures and frees three clean-up categories by running scripts named by id, and registers the
 * collectors that do the work behind those ids. The scan and the run walk the same table, so both
 * report the categories in the same order. A size script prints a byte count and an action prints
 * nothing, or fails with a text. One failing category does not stop those after it, and the sums
 * stop at their maximum instead of wrapping round.
 */
#include "native_runtime/system/cleanup/high_tier.h"

#include <array>
#include <cstdint>

#include "native_runtime/system/scripts/embedded_scripts.h"
#include "native_runtime/system/scripts/runners.h"
#include "os/env.h"

namespace native_runtime::system::cleanup {
namespace {

namespace sc = scripts;

struct Category {
  std::string_view rule_id;
  // Both this and the action are script ids, which script_request turns into a runnable request.
  std::string_view measure;
  std::string_view action;
};

constexpr std::array kCategories = {
    Category{"hibernation", sc::kHibernationSizeScript, sc::kHibernationOffScript},
    Category{"restore_points", sc::kRestorePointsSizeScript, sc::kRestorePointsDeleteScript},
    Category{"recycle_bin", sc::kRecycleBinSizeScript, sc::kRecycleBinClearScript},
};

sc::ScriptRequest request_for(os::Env& env, std::string_view id) {
  auto request = sc::script_request(id);
  // This script carries a "<drive>" placeholder that must be filled before it runs. An unset
  // SystemDrive is passed on as no value, leaving the choice to resolve_system_drive.
  if (id == sc::kRestorePointsDeleteScript) {
    const auto drive = env.variable("SystemDrive");
    request.script = sc::fill_placeholder(request.script, "<drive>",
                                          resolve_system_drive(drive ? std::optional<std::string_view>(*drive)
                                                                     : std::nullopt));
  }
  return request;
}

}  // namespace

os::TrashOwner program_trash_owner(os::Env& env) {
  const CleanupUser user = program_cleanup_bases(env).user;
  return os::TrashOwner{user.uid, user.home_trash};
}

void register_high_tier_collectors(sc::CollectorRegistry& registry, TrashOwnerSource owner) {
  // Size scripts have to print a number, so nothing to free is "0", whereas the actions print
  // empty text.
  const auto nothing_to_free = [](const sc::CollectorContext&) { return sc::ScriptOutcome::printed("0"); };
  const auto nothing_to_do = [](const sc::CollectorContext&) { return sc::ScriptOutcome::printed(""); };
  registry.add(std::string(sc::kHibernationSizeScript), nothing_to_free);
  registry.add(std::string(sc::kHibernationOffScript), nothing_to_do);
  registry.add(std::string(sc::kRestorePointsSizeScript), nothing_to_free);
  registry.add(std::string(sc::kRestorePointsDeleteScript), nothing_to_do);
  // The owner source is copied into the collector and asked on every run, with that run's Env, not
  // once at registration.
  registry.add(std::string(sc::kRecycleBinSizeScript), [owner](const sc::CollectorContext& context) {
    return sc::ScriptOutcome::printed(std::to_string(os::measure_trashes(context.env, owner(context.env)).bytes));
  });
  registry.add(std::string(sc::kRecycleBinClearScript), [owner](const sc::CollectorContext& context) {
    // Asked once, so that emptying and the check afterwards look at the same user's Trash.
    const os::TrashOwner whose = owner(context.env);
    (void)os::empty_trashes(context.env, whose);
    // What could not be removed is still there.
    if (os::measure_trashes(context.env, whose).entries != 0) {
      // Entries are counted, not bytes, because a left-over empty file has no size but still means
      // the Trash was not emptied.
      return sc::ScriptOutcome::failed(std::string(kTrashNotEmptied));
    }
    return sc::ScriptOutcome::printed("");
  });
}

CleanupTierSummary measure_high_tier(sc::ScriptHost& host) {
  CleanupTierSummary summary;
  summary.tier = "high";
  for (const auto& category : kCategories) {
    const std::uint64_t bytes = sc::measure_powershell_bytes(host, sc::script_request(category.measure));
    summary.bytes = saturating_add(summary.bytes, bytes);
    summary.summaries.push_back({std::string(category.rule_id), bytes, 0});
  }
  // The number of categories, not of files; each category's own count stays 0.
  summary.count = kCategories.size();
  return summary;
}

CleanupRunResult run_high_tier(os::Env& env, sc::ScriptHost& host) {
  CleanupRunResult result;
  result.tier = "high";
  for (const auto& category : kCategories) {
    const std::uint64_t size = sc::measure_powershell_bytes(host, sc::script_request(category.measure));
    // The first measurement counts towards the total even when the action fails later.
    result.total_bytes = saturating_add(result.total_bytes, size);
    // The action measures again right before its command.
    const std::uint64_t freed = sc::measure_powershell_bytes(host, sc::script_request(category.measure));
    // Built by request_for, since a plain script_request would leave the drive placeholder
    // unfilled.
    auto done = sc::run_powershell(host, request_for(env, category.action));
    const std::string rule_id(category.rule_id);
    if (done) {
      result.freed_bytes = saturating_add(result.freed_bytes, freed);
      result.items.push_back({rule_id, rule_id, true, freed, std::nullopt});
    } else {
      // A failed category reports 0 bytes freed, even if the Trash was partly emptied. With sizes
      // 100, 0 and 50 and only the last action failing, the total is 150 and the freed sum 100.
      result.failed_count = saturating_add(result.failed_count, 1);
      result.items.push_back({rule_id, rule_id, false, 0, done.error()});
    }
  }
  return result;
}

}  // namespace native_runtime::system::cleanup
