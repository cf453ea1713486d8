// Bodies of disk space, duplicate files and batch renames, and the managed
// state DiskSpaceState.
#include "app/ipc/bodies/file_maintenance.h"

#include "app/ipc/blocking.h"
#include "app/services/services.h"
#include "native_runtime/batch_rename/engine.h"
#include "native_runtime/disk_space/jobs.h"
#include "native_runtime/duplicate_files/pipeline.h"
#include "native_runtime/duplicate_files/recycling.h"
#include "native_runtime/duplicate_files/registry.h"
#include "shell/app.h"


namespace app::ipc::bodies {

namespace ds = ::native_runtime::disk_space;
namespace dup = ::native_runtime::duplicate_files;
namespace br = ::native_runtime::batch_rename;

std::shared_ptr<ds::DiskSpaceState> make_disk_space_state(os::Env& env) {
  return std::make_shared<ds::DiskSpaceState>(env);
}

void install_file_maintenance_services(::app::services::DesktopServices& services) {
  // When the state was never registered there is nothing to cancel, and the step does nothing.
  services.cancel_disk_space_jobs = [](shell::AppHandle& app) {
    if (auto* state = app.states().get<ds::DiskSpaceState>()) ds::cancel_disk_space_jobs(*state);
  };
}

// Undoes the last batch by reading its journal from the data folder, checking the recorded renames
// like a fresh batch and running them through the same journal routine as a normal rename.
base::Result<std::uint64_t> undo_batch_rename_body(os::Env& env, const std::filesystem::path& data_folder,
                                                   bool preview) {
  const auto path = data_folder / br::kUndoJournalName;
  // With no journal found, 0 tells the caller that there is nothing to undo; a journal that is
  // there but cannot be read or parsed is an error instead.
  if (!env.file_info(path, os::Follow::No)) return std::uint64_t{0};
  auto text = env.read_file(path);
  if (!text) return base::fail(text.error().text());
  auto journal = payload::from_text<br::UndoJournal>(*text);
  if (!journal) return std::unexpected(journal.error());
  const std::uint64_t count = journal->entries.size();
  // A preview stops before validation, so a count of 3 means three recorded entries, not that all
  // three can still be undone.
  if (preview) return count;
  std::vector<br::Entry> entries;
  for (const auto& entry : journal->entries) entries.push_back(entry.rename);
  // The files may have changed since the batch ran, so the recorded renames are validated against
  // the disk as it is now.
  auto plan = br::validate_rename_entries(env, entries);
  if (!plan) return std::unexpected(plan.error());
  // The span only views the journal's entries, so journal must stay alive and unchanged until the
  // run has ended.
  const std::span<const br::UndoEntry> undo(journal->entries);
  if (auto run = br::run_rename_journal(env, data_folder, *plan, undo); !run) return std::unexpected(run.error());
  return count;
}

base::Result<std::uint64_t> batch_rename_files_body(os::Env& env, const std::filesystem::path& data_folder,
                                                    const std::vector<args::RenameEntry>& entries, bool preview) {
  auto plan = br::validate_rename_entries(env, entries);
  if (!plan) return std::unexpected(plan.error());
  // Both modes validate first; a preview then checks only the volumes, while a real run goes
  // through the journal. The nullopt marks an ordinary batch, where the undo above passes its
  // recorded entries.
  auto done = preview ? br::check_rename_volume(env, *plan) : br::run_rename_journal(env, data_folder, *plan, std::nullopt);
  if (!done) return std::unexpected(done.error());
  // Counts the entries asked for, not the steps in the plan.
  return std::uint64_t(entries.size());
}

base::Result<std::uint64_t> pending_rename_count(os::Env& env, const std::filesystem::path& data_folder) {
  return br::pending_rename_count(env, data_folder);
}

base::Result<std::uint64_t> recover_pending_rename(os::Env& env, const std::filesystem::path& data_folder) {
  return br::recover_pending_rename(env, data_folder);
}

base::Status cancel_duplicate_file_scan(os::Env& env, const std::string& scan_id) {
  // Nothing is reported back from the cancel, so the caller gets success for any scan id.
  dup::cancel_duplicate_scan(env, scan_id);
  return base::ok();
}

base::Result<payload::Json> disk_space(shell::AppHandle& app, const CallingWindow& window,
                                       const args::DiskSpaceRequest& request) {
  // The state is looked up rather than created, so a missing registration is answered with the
  // worker error.
  auto* state = app.states().get<ds::DiskSpaceState>();
  if (!state) return base::fail(std::string(ds::kWorkerError));
  ds::DiskSpaceContext context{
      *state,
      [&app](const std::function<void()>& work) {
        // The work returns nothing, so the wrapper returns true to give the pool a value; the
        // runner then answers false only when the pool itself failed.
        return run_on_blocking_pool(app.runtime(), [&work] {
                 work();
                 return true;
               }).has_value();
      },
      [&app](std::string_view payload) {
        // Progress goes to the main window whichever window sent the request.
        base::ignore_result(app.emit_to(ds::kMainWindow, ds::kProgressEvent, payload),
                            "progress only; a closed main window needs none");
      },
      {},
      {}};
  // No window is refused here; the label is handed on with the request instead.
  return ds::run_disk_space_request(context, window.label(), request);
}

base::Result<dup::DuplicateScanProgress> get_duplicate_file_progress(const std::string& scan_id) {
  return dup::read_duplicate_progress(scan_id);
}

// The Trash needs no per-thread set-up, so the run starts at once.
base::Result<dup::DuplicateRecycleResult> recycle_duplicate_files(shell::AppHandle& app, const CallingWindow& window,
                                                                  const std::string& scan_id,
                                                                  const std::vector<args::DuplicateRemoval>& selections) {
  if (!is_main_window(window)) return forbidden();
  // The scan is looked up before any work is queued, so an unknown id fails without touching a
  // file. The local state also keeps the scan reachable while the pool works on it.
  auto state = dup::find_cleanup_scan(scan_id);
  if (!state) return std::unexpected(state.error());
  // Made on the calling thread and borrowed by the pool's lambda, so it must live until the
  // outcome is back.
  auto move = ::native_runtime::core::recycle::user_trash_move(app.env());
  auto outcome = run_on_blocking_pool(app.runtime(), [&] {
    return dup::recycle_duplicate_selections(**state, selections, dup::kRecycleBatchSize, move);
  });
  // A pool failure is replaced by a fixed text; errors of the recycling itself travel inside the
  // outcome and are returned as they are.
  if (!outcome) return base::fail(std::string(dup::kCleanupWorkerFailed));
  return std::move(*outcome);
}

base::Result<dup::DuplicateScanResult> scan_duplicate_files(shell::AppHandle& app, const std::string& scan_id,
                                                            const std::string& root_path, bool recursive,
                                                            bool all_drives,
                                                            const std::optional<std::vector<std::string>>& extensions) {
  // Registration comes first, so when it fails no scan is started. The state it returns is what
  // the run on the pool works with.
  auto state = dup::register_duplicate_scan(app.env(), scan_id);
  if (!state) return std::unexpected(state.error());
  const dup::DuplicateScanRequest request{scan_id, root_path, recursive, all_drives, extensions};
  // The request and the state are borrowed by reference, which relies on this call waiting for the
  // scan to finish.
  auto outcome = run_on_blocking_pool(app.runtime(), [&] { return dup::run_duplicate_scan(**state, request); });
  if (!outcome) return base::fail(std::string(dup::kScanWorkerFailed));
  return std::move(*outcome);
}

}  // namespace app::ipc::bodies
