/*
 * Measuring and cleaning share one walk and one set of filters, and differ only in the callback
 * that receives each eligible file: one adds up sizes, the other removes the file and records the
 * outcome. TargetWalk opens a target, descends through folder handles and passes regular files to
 * consider, which decides. A folder or entry that cannot be read is passed over silently, and only
 * failed removals are reported.
 */
#include "native_runtime/system/cleanup/tier_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "base/utf8.h"
#include "os/env.h"
#include "os/file_attributes.h"

namespace native_runtime::system::cleanup {
namespace {

std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // The test avoids a double slash when the folder is "/" itself.
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// One file that passed the rule's filters, held open in its folder.
struct Eligible {
  // These members refer to locals of the walk, so a callback must copy whatever it keeps beyond
  // its call.
  const os::DirHandle& folder;
  std::string_view name;
  const std::string& path;
  const os::HeldEntry& held;
};
using Visit = std::function<void(const Eligible&)>;

class TargetWalk {
 public:
  TargetWalk(const CleanupRule& rule, std::uint64_t now_seconds, const Visit& visit)
      : rule_(rule), now_(now_seconds), visit_(visit) {}

  void walk(const std::string& target) {
    auto folder = os::DirHandle::open_path(target);
    if (folder) {
      walk_folder(*folder, target, 0);
      return;
    }
    // ENOTDIR means that something other than a folder is there. Any other error, such as a
    // missing target, ends this target without a report.
    if (folder.error().code != ENOTDIR) return;
    // A file named as the target itself.
    const auto slash = target.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == target.size()) return;
    // For "/name" the slash is at 0 and the text before it is empty, so the root is named
    // explicitly.
    auto parent = os::DirHandle::open_path(slash == 0 ? std::string("/") : target.substr(0, slash));
    if (!parent) return;
    const std::string_view name = std::string_view(target).substr(slash + 1);
    auto info = parent->stat_entry(name);
    if (info && info->kind == os::FileKind::Regular) consider(*parent, name, target, true);
  }

 private:
  void walk_folder(const os::DirHandle& folder, const std::string& path, std::size_t depth) {
    // The target has depth 0, so folders at depth 24 are still read and one at 25 returns at once.
    if (depth > kMaxWalkDepth) return;
    auto self = folder.stat_self();
    if (!self) return;
    os::EntryReader reader;
    if (!reader.start(folder)) return;
    while (true) {
      auto entry = reader.next();
      // A read error and the end of the folder both stop here, and files already visited stay
      // counted.
      if (!entry || !*entry) return;
      const std::string name((*entry)->name);
      auto info = folder.stat_entry(name);
      if (!info) continue;
      const auto attributes = os::attributes_of(*info, name, self->device);
      if (attributes.name_surrogate || info->kind == os::FileKind::Symlink) continue;
      const std::string child_path = join(path, name);
      if (info->kind == os::FileKind::Directory) {
        // A suffix rule covers only files directly in the target, so descending would be wasted
        // work.
        if (rule_.name_suffix) continue;
        auto child = folder.open_child(name);
        if (child) walk_folder(*child, child_path, depth + 1);
        continue;
      }
      if (info->kind == os::FileKind::Regular) consider(folder, name, child_path, depth == 0);
    }
  }

  // The checks are made on the file held open, not on whatever its name
  // leads to by the time of a second look.
  void consider(const os::DirHandle& folder, std::string_view name, const std::string& path, bool top_level) {
    if (rule_.name_suffix && (!top_level || !name.ends_with(*rule_.name_suffix))) return;
    auto held = folder.hold_entry(name);
    if (!held) return;
    const os::FileInfo& info = held->info;
    // The kind is tested again because the name may have come to mean something else between the
    // earlier stat and this hold.
    if (info.kind != os::FileKind::Regular) return;
    // An empty owner list matches no file.
    if (std::find(rule_.owners.begin(), rule_.owners.end(), info.owner) == rule_.owners.end()) return;
    // Removing one name of several frees nothing.
    if (info.link_count != 1) return;
    if (rule_.min_age_secs) {
      // A time before 1970 counts as 0. Cast directly, it would become a huge number, look like
      // the future and make the file seem new.
      const std::uint64_t modified =
          info.modified_ns < 0 ? 0 : static_cast<std::uint64_t>(info.modified_ns) / 1'000'000'000u;
      // A file dated in the future gets age 0 and is kept under any positive limit. With now at
      // 1000000 and three days (259200), a file modified at 740800 qualifies and one at 740801
      // does not.
      const std::uint64_t age = now_ > modified ? now_ - modified : 0;
      if (age < *rule_.min_age_secs) return;
    }
    visit_(Eligible{folder, name, path, *held});
  }

  const CleanupRule& rule_;
  const std::uint64_t now_;
  const Visit& visit_;
};

std::uint64_t now_seconds(os::Env& env) { return env.unix_time_nanos() / 1'000'000'000u; }

}  // namespace

CleanupTierSummary measure_rule_tier(os::Env& env, std::string_view tier, const std::vector<CleanupRule>& rules) {
  CleanupTierSummary summary;
  summary.tier = std::string(tier);
  for (const auto& rule : rules) {
    CleanupRuleSummary rule_summary{rule.rule_id, 0, 0};
    // Declared as a named Visit because TargetWalk keeps only a reference. A lambda passed
    // straight to its constructor would be converted to a temporary that is gone before the walk
    // starts.
    const Visit count = [&](const Eligible& file) {
      rule_summary.bytes = saturating_add(rule_summary.bytes, file.held.allocated);
      rule_summary.count = saturating_add(rule_summary.count, 1);
    };
    TargetWalk walk(rule, now_seconds(env), count);
    for (const auto& target : rule.targets) walk.walk(target);
    summary.bytes = saturating_add(summary.bytes, rule_summary.bytes);
    summary.count = saturating_add(summary.count, rule_summary.count);
    // A rule that matched nothing is still listed, with zeros.
    summary.summaries.push_back(std::move(rule_summary));
  }
  return summary;
}

CleanupRunResult run_rule_tier(os::Env& env, std::string_view tier, const std::vector<CleanupRule>& rules,
                               const CleanupHooks& hooks) {
  CleanupRunResult result;
  result.tier = std::string(tier);
  for (const auto& rule : rules) {
    const Visit remove = [&](const Eligible& file) {
      const std::uint64_t bytes = file.held.allocated;
      // Counted before the attempt, so failed removals are included.
      result.total_bytes = saturating_add(result.total_bytes, bytes);
      const os::OsStatus removed =
          hooks.remove ? hooks.remove(file.folder, file.name) : file.folder.remove_held_entry(file.name, file.held);
      // Only the reported path is made valid UTF-8. The removal above uses the name's original
      // bytes.
      const std::string path = base::utf8_lossy(file.path);
      if (removed) {
        result.freed_bytes = saturating_add(result.freed_bytes, bytes);
        result.items.push_back({rule.rule_id, path, true, bytes, std::nullopt});
        return;
      }
      result.failed_count = saturating_add(result.failed_count, 1);
      // Successes use up the limit as well: after 500 removed files a failure only raises
      // failed_count, while further successes are still listed.
      if (result.items.size() < kFailureItemLimit)
        result.items.push_back({rule.rule_id, path, false, 0, removed.error().text()});
    };
    TargetWalk walk(rule, now_seconds(env), remove);
    for (const auto& target : rule.targets) walk.walk(target);
  }
  return result;
}

}  // namespace native_runtime::system::cleanup
