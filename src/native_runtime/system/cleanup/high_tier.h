#pragma once
// The high tier: hibernation, restore points and the Trash, each a
// measuring script and an action through the script runner. On Linux the
// first two have nothing the program should free (no hibernation file;
// snapshots are the system's own): they measure 0 and their actions succeed
// doing nothing. The Trash is the clean-up user's: the home trash and the
// top-folder trashes of the local mounts.
//
// A scan makes three runner calls; a run nine (each category measured, then
// its action, which measures again before its command).
#include <functional>

#include "native_runtime/system/cleanup/records.h"
#include "native_runtime/system/cleanup/rules.h"
#include "native_runtime/system/scripts/script_host.h"
#include "os/trash.h"

namespace native_runtime::system::cleanup {

inline constexpr std::string_view kTrashNotEmptied = "Some items in the Trash could not be removed";

// Whose Trash the clean-up measures and empties.
using TrashOwnerSource = std::function<os::TrashOwner(os::Env& env)>;
// The clean-up user of program_cleanup_bases.
os::TrashOwner program_trash_owner(os::Env& env);

// The six collectors.
void register_high_tier_collectors(scripts::CollectorRegistry& registry,
                                   TrashOwnerSource owner = program_trash_owner);

// hibernation, restore_points, recycle_bin with their sizes and count 0
// each; bytes their sum, count 3.
CleanupTierSummary measure_high_tier(scripts::ScriptHost& host);
// One item per category, its path the rule id: ok with the size measured
// before the command, or failed with the runner's text.
CleanupRunResult run_high_tier(os::Env& env, scripts::ScriptHost& host);

}  // namespace native_runtime::system::cleanup
