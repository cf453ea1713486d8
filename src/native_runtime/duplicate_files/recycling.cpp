/*
 * Carries out one recycle run. The selections are first checked against the stored groups, then a
 * Run takes them in order: it opens the kept file, compares each copy with it and collects the
 * equal ones in a batch, which goes to the Trash when full. Every outcome passes through one
 * recording step that feeds both the shared progress and the reply. At the end the moved paths are
 * taken out of the stored groups. The cleanup lock is held throughout, while the groups and
 * progress locks are taken just for short steps, so no file work happens under them in this code.
 */
#include "native_runtime/duplicate_files/recycling.h"

#include <fcntl.h>

#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/log.h"
#include "base/utf8.h"
#include "native_runtime/duplicate_files/hashing.h"
#include "os/fd.h"
#include "payload/path_rules.h"

namespace native_runtime::duplicate_files {
namespace {

namespace scan_sessions = core::scan_sessions;
namespace recycle = core::recycle;

constexpr std::string_view kLogTarget = "native_runtime::duplicate_files";

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

// Gives "b.txt" for "/a/b.txt", and the whole text when there is no slash. The lossy conversion
// keeps a name with invalid UTF-8 fit for the progress text.
std::string final_name(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return base::utf8_lossy(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A copy that passed its comparison and waits for the move. The path as selected is kept beside
// the canonical one because results and stored groups use the former, the move the latter.
struct BatchEntry {
  std::string selected;
  std::string canonical;
  std::string keep_path;
  std::uint64_t size = 0;
  os::UniqueFd keeper;  // the kept file, open while the entry waits
};

// State of a single run. It holds references to the scan state and the move function, so both must
// outlive it. The caller has to end it with either flush or drop_batch, as work can leave verified
// copies waiting.
class Run {
 public:
  Run(DuplicateScanState& state, std::uint64_t batch_size, const recycle::TrashMove& move)
      : state_(state), session_(*state.session), batch_size_(batch_size), move_(move) {}

  DuplicateRecycleResult result;

  // Closes the account of one selected path; called once per path, so the number of items tells
  // how many were dealt with. The size counts just when there is no error.
  void record(const std::string& path, std::uint64_t size, std::optional<std::string> error) {
    state_.update_progress([&](DuplicateScanProgress& p) {
      ++p.cleanup_completed;
      if (error) {
        ++p.cleanup_failed;
      } else {
        p.cleanup_bytes += size;
        ++p.cleanup_succeeded;
      }
    });
    if (!error) result.moved_bytes += size;
    // Braced initialisers run left to right, so the success flag is read before the error is moved
    // out.
    result.items.push_back(RecycleItemResult{path, !error, std::move(error)});
  }

  // Every selection in turn; false when the run stopped.
  bool work(const std::vector<DuplicateRemoval>& selections) {
    for (const auto& selection : selections) {
      if (!live()) return false;
      auto keeper = open_keeper(selection.keep_path);
      if (!keeper) {
        // Without its kept file no copy of this group may go, so all of them fail with the same
        // error and the run goes on to the next group.
        for (const auto& path : selection.paths) record(path, 0, keeper.error());
        continue;
      }
      for (const auto& path : selection.paths) {
        if (!live()) return false;
        state_.update_progress([&](DuplicateScanProgress& p) {
          p.cleanup_stage = "validating";
          p.cleanup_current = final_name(path);
        });
        auto entry = verify_copy(keeper->get(), selection.keep_path, path);
        // A cancel may arrive during a long comparison. Stopping before the outcome is looked at
        // leaves this path unrecorded, hence unprocessed, not failed.
        if (!live()) return false;
        state_.update_progress([](DuplicateScanProgress& p) { ++p.cleanup_verified; });
        ++verified_;
        if (state_.hooks.after_verified) state_.hooks.after_verified(verified_);
        if (!entry) {
          record(path, 0, entry.error());
          continue;
        }
        batch_.push_back(std::move(*entry));
        // With a batch size of 32 and 70 equal copies this flushes after 32 and 64 and leaves 6
        // for the caller. A batch may span several groups.
        if (batch_.size() >= batch_size_) flush();
      }
    }
    return true;
  }

  // Hands the waiting copies over and records one outcome for each. Outcomes are matched to
  // entries by position, so paths must keep the order of the batch.
  void flush() {
    if (batch_.empty()) return;
    state_.update_progress([](DuplicateScanProgress& p) { p.cleanup_stage = "recycling"; });
    std::vector<std::string> paths;
    for (const auto& entry : batch_) paths.push_back(entry.canonical);
    if (state_.hooks.before_flush) state_.hooks.before_flush(paths);
    // The check looks entries up in the batch, which therefore stays filled until the moves and
    // the retry are over.
    const recycle::RecycleCheck check = [this](const std::string& path) { return recheck(path); };
    os::Env& env = state_.env();
    auto outcomes = recycle::recycle_paths_with_shell(env, paths, check, move_);
    if (paths.size() > 1) outcomes = recycle::retry_failed_recycle_items(env, paths, std::move(outcomes), check, move_);
    for (std::size_t i = 0; i < batch_.size(); ++i) {
      std::optional<std::string> error;
      // An outcome list shorter than the batch turns the remaining entries into failures, so no
      // path is reported as moved without a result.
      if (i >= outcomes.size())
        error = std::string(kMissingRecycleResult);
      else if (!outcomes[i])
        error = outcomes[i].error();
      record(batch_[i].selected, batch_[i].size, std::move(error));
    }
    batch_.clear();
  }

  // Closes the held kept files and records nothing: with 10 paths selected, 4 recorded and 3
  // waiting, a stop reports 6 unprocessed.
  void drop_batch() { batch_.clear(); }

 private:
  bool live() const { return static_cast<bool>(scan_sessions::check_scan_session(session_)); }

  // Checks the registration before opening, and opens the path that check returned, not the one
  // from the request. The descriptor serves all copies of the selection.
  base::Result<os::UniqueFd> open_keeper(const std::string& keep_path) {
    auto verified = scan_sessions::verify_scanned_file(session_, keep_path);
    if (!verified) return std::unexpected(verified.error());
    auto opened = open_duplicate_candidate(state_.env(), verified->path);
    if (!opened) return std::unexpected(opened.error());
    return std::move(opened->fd);
  }

  // Passes a copy on only if it is still registered, can be opened and equals the kept file. A
  // read error and a difference in content stay separate errors.
  base::Result<BatchEntry> verify_copy(int keeper_fd, const std::string& keep_path, const std::string& path) {
    auto verified = scan_sessions::verify_scanned_file(session_, path);
    if (!verified) return std::unexpected(verified.error());
    auto opened = open_duplicate_candidate(state_.env(), verified->path);
    if (!opened) return std::unexpected(opened.error());
    auto equal = compare_file_contents(keeper_fd, opened->fd.get(), state_);
    if (!equal) return std::unexpected(equal.error());
    if (!*equal) return failure(kContentChanged);
    // The caller's descriptor closes when its selection ends, but the entry may wait into later
    // selections, so it needs a duplicate of its own. Close-on-exec keeps it out of programs
    // started meanwhile.
    os::UniqueFd held(::fcntl(keeper_fd, F_DUPFD_CLOEXEC, 0));
    if (!held.valid()) return failure(kCannotLockRetained);
    return BatchEntry{path, verified->path, keep_path, verified->size, std::move(held)};
  }

  // The last word before a move: the copy must be in this batch, and it and
  // its kept file still what the scan registered.
  base::Result<os::FileStamp> recheck(const std::string& path) {
    const BatchEntry* entry = nullptr;
    for (const auto& candidate : batch_)
      if (payload::paths_equal(candidate.canonical, path, payload::PathStyle::Posix)) {
        entry = &candidate;
        break;
      }
    if (!entry) return failure(kOutsideBatch);
    // The kept file is tested first: if it changed while the batch waited, the copy may be the
    // last one with this content and must stay.
    if (auto kept = scan_sessions::verify_scanned_file(session_, entry->keep_path); !kept)
      return std::unexpected(kept.error());
    // The path arrives in canonical form, while registrations are asked for by display path, as in
    // the earlier check.
    auto copy = scan_sessions::verify_scanned_file(session_, payload::display_path_string(std::string_view(path)));
    if (!copy) return std::unexpected(copy.error());
    return copy->stamp;
  }

  DuplicateScanState& state_;
  scan_sessions::ScanSession& session_;
  const std::uint64_t batch_size_;
  const recycle::TrashMove& move_;
  std::vector<BatchEntry> batch_;
  std::uint64_t verified_ = 0;
};

}  // namespace

// All or nothing: the first bad selection rejects the whole request before any file is touched.
// The lookup tables hold views into the stored groups, so they live and die inside the groups
// lock.
base::Status validate_duplicate_removals(DuplicateScanState& state, const std::vector<DuplicateRemoval>& selections) {
  if (auto live = scan_sessions::check_scan_session(*state.session); !live) return live;
  return state.groups_lock.with_lock([&]() -> base::Status {
    std::set<std::string, std::less<>> groups_named;
    std::unordered_set<std::string> paths_named;
    // The stored groups by id: 50,000 selections must not each walk the list.
    // The first group of an id wins, as a walk from the front would find it.
    std::unordered_map<std::string_view, const DuplicateGroup*> by_id;
    by_id.reserve(state.groups.size());
    for (const auto& stored : state.groups) by_id.try_emplace(stored.id, &stored);
    std::uint64_t total = 0;
    for (const auto& selection : selections) {
      if (!groups_named.insert(selection.group_id).second) return failure(kRepeatedGroup);
      const auto found = by_id.find(selection.group_id);
      if (found == by_id.end()) return failure(kUnknownGroup);
      const DuplicateGroup* group = found->second;
      std::unordered_set<std::string_view> members;
      for (const auto& file : group->files) members.insert(file.path);
      if (!members.contains(selection.keep_path)) return failure(kKeeperRequired);
      for (const auto& path : selection.paths) {
        // For a group of a, b and c that keeps a, the paths b and c pass; naming a, a file of
        // another group, or b twice is refused. At least the kept file thus remains.
        if (path == selection.keep_path || !members.contains(path) || !paths_named.insert(path).second)
          return failure(kPreserveAFile);
      }
      total += selection.paths.size();
    }
    // A selection may have no paths, as long as the request as a whole names at least one.
    if (total < 1 || total > kMaxSelectedPaths) return failure(kInvalidSelection);
    return base::ok();
  });
}

base::Result<DuplicateRecycleResult> recycle_duplicate_selections(DuplicateScanState& state,
                                                                  const std::vector<DuplicateRemoval>& selections,
                                                                  std::uint64_t batch_size,
                                                                  const core::recycle::TrashMove& move) {
  // A second run is turned away at once instead of waiting. Validation comes after this lock, so
  // no other run can shrink the groups between the check and the moves.
  std::unique_lock cleanup(state.cleanup_lock, std::try_to_lock);
  if (!cleanup.owns_lock()) return failure(kCleanupRunning);
  if (auto valid = validate_duplicate_removals(state, selections); !valid) return std::unexpected(valid.error());
  os::Env& env = state.env();
  const std::uint64_t start = env.monotonic_millis();
  std::uint64_t total = 0;
  for (const auto& selection : selections) total += selection.paths.size();
  if (auto stored = state.cleanup_start_lock.with_lock([&]() -> base::Status {
        state.cleanup_start_ms = start;
        return base::ok();
      });
      !stored)
    return std::unexpected(stored.error());
  // Clears what an earlier run on this scan left, so its counts do not add to the new ones.
  if (auto reset = state.progress_lock.with_lock([&]() -> base::Status {
        DuplicateScanProgress& p = state.progress;
        p.cleanup_stage = "validating";
        p.cleanup_total = total;
        p.cleanup_current.clear();
        p.cleanup_verified = p.cleanup_completed = p.cleanup_succeeded = p.cleanup_failed = p.cleanup_bytes = 0;
        p.cleanup_elapsed_ms = 0;
        return base::ok();
      });
      !reset)
    return std::unexpected(reset.error());

  // Clamps the batch size: 0 becomes 1, 8 stays 8, 100 becomes 32.
  Run run(state, batch_size == 0 ? 1 : std::min(batch_size, kRecycleBatchSize), move);
  const bool finished = run.work(selections);
  if (finished)
    run.flush();
  else
    run.drop_batch();
  DuplicateRecycleResult result = std::move(run.result);

  std::unordered_set<std::string> moved;
  // Items carry the path as selected, which validation matched to a stored file's path, so the
  // same string finds the file again below.
  for (const auto& item : result.items)
    if (item.ok) moved.insert(item.path);
  if (state.hooks.before_shrink) state.hooks.before_shrink();
  // Also done after a stop, because earlier batches may have been moved by then.
  auto shrunk = state.groups_lock.with_lock([&]() -> base::Status {
    for (auto& group : state.groups)
      std::erase_if(group.files, [&](const DuplicateFile& file) { return moved.contains(file.path); });
    // A group of 3 that lost 2 copies holds just its kept file and is no longer a duplicate group.
    std::erase_if(state.groups, [](const DuplicateGroup& group) { return group.files.size() < 2; });
    return base::ok();
  });
  // A cancel during the last flush counts too, so a run can be cancelled with nothing unprocessed.
  result.cancelled = !finished || state.session->cancelled();
  result.unprocessed = total > result.items.size() ? total - result.items.size() : 0;
  result.elapsed_ms = env.monotonic_millis() - start;
  auto ended = state.progress_lock.with_lock([&]() -> base::Status {
    DuplicateScanProgress& p = state.progress;
    p.cleanup_stage = result.cancelled ? "stopped" : "done";
    p.cleanup_current.clear();
    p.cleanup_elapsed_ms = result.elapsed_ms;
    return base::ok();
  });
  // Files are in the Trash already: the page gets what happened to them. The
  // stored groups no longer match the disk, so the scan serves no later run.
  if (!shrunk || !ended) {
    scan_sessions::clear_scan_file_registry(*state.session);
    base::log::warn(kLogTarget, std::string("a recycle run ended with a broken ") +
                                    (!shrunk ? "groups" : "progress") + " lock; the scan was cancelled");
  }
  return result;
}

}  // namespace native_runtime::duplicate_files
