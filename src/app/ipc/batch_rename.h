#pragma once
// The blocking stage that undo, rename and recovery of batch renames share:
// one job on the blocking pool that holds the program-wide batch-rename lock
// while it resolves the application data folder and runs the body.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "app/ipc/blocking.h"
#include "base/result.h"

namespace shell {
class AppHandle;
}

namespace app::ipc {

using BatchRenameBody = std::function<base::Result<std::uint64_t>(const std::filesystem::path& data_folder)>;

PoisonableMutex& batch_rename_lock();

// A faulted job answers "Batch rename worker failed: " + the task error text.
base::Result<std::uint64_t> run_batch_rename_stage(shell::AppHandle& app, PoisonableMutex& lock, BatchRenameBody body);

}  // namespace app::ipc
