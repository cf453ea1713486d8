/*
 * Runs undo, rename and recovery of batch renames one at a time. Each command first checks that
 * the main window is calling, then wraps its work in a small function and hands it to
 * run_batch_rename_stage. That stage takes the shared lock on a pool thread, finds the data folder
 * and calls the function with it.
 */
#include "app/ipc/batch_rename.h"

#include "app/ipc/bodies/file_maintenance.h"
#include "shell/app.h"

namespace app::ipc {

PoisonableMutex& batch_rename_lock() {
  // A function-local static is built once, on first use, even when threads race, so all callers
  // get the same lock.
  static PoisonableMutex lock;
  return lock;
}

base::Result<std::uint64_t> run_batch_rename_stage(shell::AppHandle& app, PoisonableMutex& lock, BatchRenameBody body) {
  // Capturing app and lock by reference is sound only because run_on_blocking_pool joins the job
  // before it returns.
  auto outcome = run_on_blocking_pool(app.runtime(), [&app, &lock, body = std::move(body)] {
    return lock.with_lock([&]() -> base::Result<std::uint64_t> {
      auto folder = app.app_data_dir();
      if (!folder) return base::fail(std::move(folder.error()));
      return body(*folder);
    });
  });
  // Only a faulted or cancelled job gets this prefix; an error from the folder lookup or the body
  // sits inside the outcome and is returned unchanged.
  if (!outcome) return base::fail("Batch rename worker failed: " + outcome.error());
  return std::move(*outcome);
}

namespace bodies {

base::Result<std::uint64_t> undo_batch_rename(shell::AppHandle& app, const CallingWindow& window, bool preview) {
  if (!is_main_window(window)) return forbidden();
  return run_batch_rename_stage(app, batch_rename_lock(), [&app, preview](const std::filesystem::path& folder) {
    return undo_batch_rename_body(app.env(), folder, preview);
  });
}

base::Result<std::uint64_t> batch_rename_files(shell::AppHandle& app, const CallingWindow& window,
                                               const std::vector<args::RenameEntry>& entries, bool preview) {
  if (!is_main_window(window)) return forbidden();
  // The entries are copied into the function, so the job does not depend on the caller's vector.
  return run_batch_rename_stage(app, batch_rename_lock(), [&app, entries, preview](const std::filesystem::path& folder) {
    return batch_rename_files_body(app.env(), folder, entries, preview);
  });
}

base::Result<std::uint64_t> recover_batch_rename(shell::AppHandle& app, const CallingWindow& window, bool preview) {
  if (!is_main_window(window)) return forbidden();
  return run_batch_rename_stage(app, batch_rename_lock(), [&app, preview](const std::filesystem::path& folder) {
    // Both branches run under the same lock, so a preview cannot overlap a rename or a recovery
    // started through this stage.
    return preview ? pending_rename_count(app.env(), folder) : recover_pending_rename(app.env(), folder);
  });
}

}  // namespace bodies
}  // namespace app::ipc
