/*
 * Runs the enabled rules in the background. A timer starts a pass on the blocking pool; the pass
 * copies the rules, lists and selects files for each rule, acts on them one by one and, when done,
 * sets the timer again. Files that are settling or put off live in pending_ between passes, while
 * finished versions live in folder_seen. The seen row is written before history and the closing
 * events, and a rule whose seen row cannot be written is switched off.
 */
#include "native_runtime/workbench/folders/engine.h"

#include <atomic>
#include <map>
#include <set>
#include <utility>

#include "base/log.h"
#include "base/runtime.h"
#include "base/unicode_text.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/workbench/database.h"
#include "native_runtime/workbench/folders/archive_copy.h"
#include "native_runtime/workbench/folders/listing.h"
#include "payload/json.h"
#include "payload/write.h"
#include "storage/queries.h"

namespace native_runtime::workbench::folders {
namespace {

namespace fs = std::filesystem;
using payload::Json;
using storage::Value;

constexpr std::string_view kLogTarget = "native_runtime::workbench::folders";
constexpr std::string_view kRecordSeen = "INSERT OR REPLACE INTO folder_seen VALUES(?1,?2,?3,?4)";
constexpr std::string_view kInsertHistory =
    "INSERT INTO folder_history(rule,path,state,message,output,created) VALUES(?1,?2,?3,?4,?5,?6)";
constexpr std::string_view kPruneHistory =
    "DELETE FROM folder_history WHERE id NOT IN(SELECT id FROM folder_history ORDER BY id DESC LIMIT 500)";

// One per folder task in the whole program, never reset.
std::atomic<std::uint64_t> task_counter{0};

std::string text_of(const Json& value) {
  std::string out;
  payload::write_value(out, value);
  return out;
}

// A failure that says another conversion holds the image tools.
bool reads_busy(const std::string& message) {
  // Only the English words are matched without regard to case; the Chinese one is looked for in
  // the message as it came. The words may stand anywhere in the text.
  const std::string lower = base::unicode_lower(message);
  return lower.find("already") != std::string::npos || lower.find("busy") != std::string::npos ||
         message.find("正在") != std::string::npos;
}

struct Outcome {
  bool succeeded = false;
  std::string message;  // on failure
  std::string output;   // on success
};

// One failed item makes the whole batch a failure, with the errors joined by line breaks: "a" and
// "b" become two lines without a trailing break. On success the output is the batch's folder.
Outcome from_batch(const base::Result<core::conversion::ImageBatchResult>& result) {
  if (!result) return Outcome{false, result.error(), {}};
  if (result->fail_count > 0) {
    std::string joined;
    for (std::size_t i = 0; i < result->errors.size(); ++i) {
      if (i) joined += '\n';
      joined += result->errors[i];
    }
    return Outcome{false, std::move(joined), {}};
  }
  return Outcome{true, {}, result->output_dir};
}

// No one outside keeps a pointer to the engine. The waiting timer callback or the running pass job
// owns it, so it is destroyed once start_pass returns without spawning a job.
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  Engine(os::Env& env, base::Runtime& runtime, FolderState& state, std::shared_ptr<FolderTaskHost> host,
         fs::path app_data)
      : env_(env), runtime_(runtime), state_(state), host_(std::move(host)), app_data_(std::move(app_data)) {}

  void schedule() {
    env_.schedule_after(kPassInterval, [self = shared_from_this()] { self->start_pass(); });
  }

 private:
  void start_pass() {
    // The hold must come before `stopping` is read, because state_ is a plain reference that is
    // only good while the application lives. Returning here sets no new timer, which ends the
    // engine.
    auto held = host_->hold();
    if (!held || state_.stopping.load()) return;
    // The job captures `held` too, so FolderState outlives the whole pass and not just this
    // function.
    base::ignore_result(runtime_.spawn_blocking([self = shared_from_this(), held] {
      // An exception costs only the current pass; the schedule call after the handler still runs.
      try {
        self->pass();
      } catch (const std::exception& e) {
        base::log::warn(kLogTarget, std::string("Folder automation pass failed: ") + e.what());
      }
      // Set at the end of the job, so a pass of 10 s is followed by the next about 13 s after its
      // own start.
      self->schedule();
    }),
                        "the pass schedules the next one itself");
  }

  void pass() {
    // A poisoned lock reads as no rules: every settling entry goes.
    auto rules = state_.copy_rules();
    const std::vector<Rule> copy = rules ? std::move(*rules) : std::vector<Rule>{};
    std::set<std::string> enabled;
    for (const auto& rule : copy)
      if (rule.enabled) enabled.insert(rule.id);
    // Settling files of disabled or deleted rules are forgotten, so a rule switched on again
    // starts its sightings afresh.
    std::erase_if(pending_, [&](const auto& entry) { return !enabled.contains(entry.first.first); });
    for (const auto& rule : copy) rule_pass(rule);
    // The page shows what is still settling while a file waits its passes.
    std::map<std::string, std::size_t> waiting;
    // Keys are (rule id, path), so two pending files of one rule count as 2. Files put off because
    // the image tools are busy stay in pending_ and are counted too.
    for (const auto& [key, file] : pending_) ++waiting[key.first];
    state_.set_waiting(std::move(waiting));
  }

  // Problems end the rule's turn silently; the page learns of them from compute_rule_statuses,
  // which runs the same validation and scan.
  void rule_pass(const Rule& rule) {
    if (!rule.enabled) return;
    // The snapshot carries freshly canonicalised folders. file_task compares it with the stored
    // rule, so a rule whose folders now resolve to other text than was saved runs nothing.
    auto snapshot = validate_folder_rule(env_, rule);
    if (!snapshot) return;
    // Joined at once, so the captured reference stays good. Three things can go wrong: the job
    // itself, the scan, or a listing cut short.
    auto listed = runtime_.spawn_blocking([&snapshot] { return scan_rule_folder(*snapshot); }).join();
    if (!listed || !*listed || (*listed)->truncated) return;
    auto db = open_workbench_database(env_, app_data_);
    if (!db) return;
    auto ready = select_ready_files(*db, snapshot->id, (*listed)->entries, pending_);
    if (!ready) return;
    // After a break the remaining files stay in pending_ with their sightings and, if unchanged,
    // are ready again on the next pass.
    for (const auto& file : *ready)
      if (!file_task(*db, *snapshot, file)) break;
  }

  // False stops the rule for this pass.
  bool file_task(storage::Connection& db, const Rule& snapshot, const ListedFile& file) {
    // Checked again before each file, since the page may have edited, disabled or deleted the rule
    // while an earlier file ran. The action itself runs outside with_rules, so a change made
    // during it takes effect from the next file.
    auto unchanged = state_.with_rules([&](std::vector<Rule>& rules) -> base::Result<bool> {
      for (const auto& rule : rules)
        if (rule.enabled && same_rule(rule, snapshot)) return true;
      return false;
    });
    if (!unchanged || !*unchanged) return false;
    const bool image = snapshot.action != kArchiveCopy;
    // An early way out before any event is sent, so the page sees no task start. It reserves
    // nothing: a conversion may still begin before the action does, and then the busy outcome
    // below catches it.
    if (image && core::conversion::CONVERSION_BUSY.load()) return false;

    // The counter keeps ids apart even at the same clock reading, such as 5-0 and 5-1. The id ties
    // the running event to the closing one.
    const std::string id = std::to_string(env_.unix_time_nanos()) + "-" + std::to_string(task_counter.fetch_add(1));
    const std::string label = snapshot.name + " \u00b7 " + std::string(file_name_of(file.path));
    emit_task({{"id", id}, {"state", "running"}, {"label", label}});

    const Outcome outcome = run_action(snapshot, file.path);
    // Nothing is recorded for a busy tool, so the file stays pending and is tried again on a later
    // pass.
    if (!outcome.succeeded && reads_busy(outcome.message)) {
      emit_task({{"id", id}, {"state", "deferred"}, {"label", label}, {"message", std::string(kDeferredMessage)}});
      return false;
    }
    const std::string state = outcome.succeeded ? "succeeded" : "failed";
    // A failure gets a seen row as well, so a broken file is not run again every pass. The stamp
    // is the one from the listing: if the file changed during the action, the next listing shows
    // another stamp and the new version is handled too.
    const Value seen[] = {snapshot.id, file.path, file.stamp, state};
    // Without this row the same file would be ready again on the next pass and be processed over
    // and over, hence the pause.
    if (auto recorded = storage::execute_with(db, kRecordSeen, seen); !recorded) {
      pause(snapshot.id);
      emit_task({{"id", id},
                 {"state", "failed"},
                 {"label", label},
                 {"output", outcome.output},
                 {"message", std::string(kPausedPrefix) + recorded.error()}});
      return false;
    }
    base::ignore_result(write_history_row(env_, app_data_, snapshot.id, file.path, state, outcome.message, outcome.output),
                        "the seen row and the events stand without it");
    emit_task({{"id", id}, {"state", state}, {"label", label}, {"message", outcome.message}, {"output", outcome.output}});
    host_->emit(kFolderStateEvent, "null");
    // Dropped only once the version is recorded; a later version then starts again with its first
    // sighting.
    pending_.erase({snapshot.id, file.path});
    return true;
  }

  // Whatever is not one of the two image actions is copied, which relies on rule_pass having
  // validated the action.
  Outcome run_action(const Rule& snapshot, const std::string& path) {
    if (snapshot.action == kImageCompress) return from_batch(host_->compress_image(path, snapshot.output, snapshot.quality));
    if (snapshot.action == kImageConvert) return from_batch(host_->convert_image(path, snapshot.output, snapshot.format));
    auto copied = runtime_.spawn_blocking([this, &snapshot, &path] { return archive_copy_file(env_, snapshot, path); }).join();
    if (!copied) return Outcome{false, copied.error().text(), {}};
    if (!*copied) return Outcome{false, copied->error(), {}};
    return Outcome{true, {}, **copied};
  }

  // The rule switched off and saved so; a file that cannot be written leaves
  // it off in memory.
  void pause(const std::string& id) {
    // Memory changes before the file is written, the reverse of a save from the page, because the
    // rule must stop even when the disk refuses writes.
    base::ignore_result(state_.with_rules([&](std::vector<Rule>& rules) -> base::Status {
      for (auto& rule : rules) {
        if (rule.id != id) continue;
        rule.enabled = false;
        break;
      }
      base::ignore_result(write_folder_rules(env_, app_data_, rules), "the rule stays off in memory");
      return base::ok();
    }),
                        "a poisoned lock leaves the rules as they are");
  }

  void emit_task(const Json& payload) { host_->emit(kFolderTaskEvent, text_of(payload)); }

  os::Env& env_;
  base::Runtime& runtime_;
  FolderState& state_;
  std::shared_ptr<FolderTaskHost> host_;
  const fs::path app_data_;
  // Only the pass job touches it, and passes never overlap.
  PendingFiles pending_;
};

}  // namespace

void run_folder_tasks(os::Env& env, base::Runtime& runtime, FolderState& state, std::shared_ptr<FolderTaskHost> host,
                      fs::path app_data) {
  // schedule calls shared_from_this, so a shared_ptr must own the engine first. The timer callback
  // then keeps it alive after this temporary pointer is gone.
  std::make_shared<Engine>(env, runtime, state, std::move(host), std::move(app_data))->schedule();
}

base::Status write_history_row(os::Env& env, const fs::path& app_data, const std::string& rule, const std::string& path,
                               const std::string& state, const std::string& message, const std::string& output) {
  auto db = open_workbench_database(env, app_data);
  if (!db) return std::unexpected(std::move(db.error()));
  // Nanoseconds to whole milliseconds, rounded down: 5,999,999 gives 5.
  const auto now = static_cast<std::int64_t>(env.unix_time_nanos() / 1'000'000u);
  const Value row[] = {rule, path, state, message, output, now};
  if (auto inserted = storage::execute_with(*db, kInsertHistory, row); !inserted) return inserted;
  return storage::execute_with(*db, kPruneHistory, {});
}

}  // namespace native_runtime::workbench::folders
