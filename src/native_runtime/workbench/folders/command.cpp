/*
 * Answers the page's folder rule requests: the action string picks a handler, and every action
 * that succeeds ends in the same freshly built state object. Handlers that change rules work
 * inside with_rules and write the rules file before replacing the list in memory, so a failed
 * write leaves memory as it was. The folder_seen table links this code to the task engine: a row
 * there marks a file version as handled, so saving may add baseline rows, while deleting and
 * retrying remove rows.
 */
#include "native_runtime/workbench/folders/command.h"

#include <limits>
#include <utility>

#include "base/utf8.h"
#include "native_runtime/workbench/database.h"
#include "native_runtime/workbench/documents/content_index.h"
#include "native_runtime/workbench/folders/listing.h"
#include "payload/read.h"
#include "payload/write.h"
#include "storage/queries.h"
#include "storage/transaction.h"

namespace native_runtime::workbench::folders {
namespace {

namespace fs = std::filesystem;
using payload::Json;
using storage::Value;

// state_object reads these columns by position, 0 for id up to 6 for created, so the order here
// and the indexes there must change together.
constexpr std::string_view kHistory =
    "SELECT id,rule,path,state,message,output,created FROM folder_history ORDER BY id DESC LIMIT 100";
constexpr std::string_view kForgetRule = "DELETE FROM folder_seen WHERE rule=?1";
constexpr std::string_view kBaselineRow = "INSERT INTO folder_seen VALUES(?1,?2,?3,'baseline')";
constexpr std::string_view kFailedEntry = "SELECT rule,path FROM folder_history WHERE id=?1 AND state='failed'";
constexpr std::string_view kForgetFile = "DELETE FROM folder_seen WHERE rule=?1 AND path=?2";

// Moves the error out of `failed`, so the caller must return at once and not read that result
// again.
template <class T>
std::unexpected<std::string> error_of(T&& failed) {
  return std::unexpected(std::move(failed.error()));
}

std::unexpected<std::string> fail_with(std::string_view text) { return base::fail(std::string(text)); }

base::Result<Json> state_object(FolderState& state, os::Env& env, const fs::path& app_data) {
  auto rules = state.copy_rules();
  if (!rules) return error_of(rules);
  Json statuses = Json::object();
  // Works on the copied rules, so the folder scans behind the statuses run outside with_rules. A
  // rule without a problem gets an explicit null, not a missing key.
  for (auto& [id, status] : compute_rule_statuses(env, *rules)) statuses[id] = status ? Json(*status) : Json(nullptr);

  auto db = open_workbench_database(env, app_data);
  if (!db) return error_of(db);
  auto statement = storage::bound_statement(*db, kHistory, {});
  if (!statement) return error_of(statement);
  Json history = Json::array();
  while (true) {
    // A step can fail, which drops the whole answer, or hold false, which only marks the end of
    // the rows.
    auto row = statement->step();
    if (!row) return error_of(row);
    if (!*row) break;
    // Stored bytes that are not valid UTF-8 are replaced rather than refused, and a negative time
    // becomes 0, so -5 is answered as 0.
    history.push_back(Json{{"id", statement->column_int64(0)},
                           {"rule", base::utf8_lossy(statement->column_bytes(1))},
                           {"path", base::utf8_lossy(statement->column_bytes(2))},
                           {"state", base::utf8_lossy(statement->column_bytes(3))},
                           {"message", base::utf8_lossy(statement->column_bytes(4))},
                           {"output", base::utf8_lossy(statement->column_bytes(5))},
                           {"created", std::max<std::int64_t>(0, statement->column_int64(6))}});
  }
  Json answer{{"rules", payload::to_value(*rules)}, {"history", std::move(history)}, {"statuses", std::move(statuses)}};
  // Only while files settle, so the answer is the usual one otherwise.
  Json waiting = Json::object();
  for (const auto& [id, count] : state.waiting())
    if (count > 0) waiting[id] = count;
  if (!waiting.empty()) answer["waiting"] = std::move(waiting);
  return answer;
}

// The pointer leads into `rules` and is good only until that vector changes; save therefore
// finishes with it before assigning the new list.
const Rule* find_rule(const std::vector<Rule>& rules, std::string_view id) {
  for (const auto& rule : rules)
    if (rule.id == id) return &rule;
  return nullptr;
}

base::Status save(FolderState& state, os::Env& env, const fs::path& app_data, const Json& request) {
  const auto member = request.find("rule");
  // A missing "rule" member is parsed as null, so from_value alone decides what is refused and
  // with which message.
  auto submitted = payload::from_value<Rule>(member == request.end() ? Json(nullptr) : *member);
  if (!submitted) return error_of(submitted);
  return state.with_rules([&](std::vector<Rule>& rules) -> base::Status {
    // Null for a new id. This decides below whether the limit applies, whether a broken rule may
    // be kept and whether a baseline is due.
    const Rule* stored = find_rule(rules, submitted->id);
    Rule to_save;
    // The validated copy is what gets stored, with its folders in canonical form, not the text the
    // page sent.
    if (auto valid = validate_folder_rule(env, *submitted)) {
      to_save = std::move(*valid);
    } else {
      // A stored rule whose folders went bad may still be switched off, as it is.
      Rule switched_off = stored ? *stored : Rule{};
      switched_off.enabled = false;
      // Turning `enabled` off in the stored copy first makes it the one difference allowed: a
      // broken rule that also got a new name, for example, is refused with the validation error.
      if (!stored || submitted->enabled || !same_rule(*submitted, switched_off)) return error_of(valid);
      to_save = *submitted;
    }
    // Only a new id can hit the limit. With the list full, editing a stored rule still passes,
    // because it replaces its old entry.
    if (rules.size() >= kMaxRules && !stored) return fail_with(kTooManyRules);
    // One rule's results must not become another's input. If a rule writes to /b, a new rule
    // watching /b or /b/sub is refused, even while either is switched off. Two rules may still
    // share an input or share an output.
    for (const auto& other : rules) {
      if (other.id == to_save.id) continue;
      if (folders_overlap(to_save.input, other.output) || folders_overlap(to_save.output, other.input))
        return fail_with(kRulesOverlap);
    }
    // Files already present count as handled when a rule is switched on or an enabled one changes.
    // Saving an enabled rule unchanged skips this, as a new baseline would mark files still
    // waiting for their turn as done.
    if (to_save.enabled && (!stored || !stored->enabled || !same_rule(*stored, to_save)))
      if (auto baseline = take_folder_baseline(env, app_data, to_save); !baseline) return baseline;
    // The edited rule is left out here and appended below, so it moves to the end of the list.
    std::vector<Rule> next;
    for (const auto& rule : rules)
      if (rule.id != to_save.id) next.push_back(rule);
    next.push_back(std::move(to_save));
    if (auto written = write_folder_rules(env, app_data, next); !written) return written;
    rules = std::move(next);
    return base::ok();
  });
}

// An unknown id is no error: the same list is written again. History rows of the deleted rule
// stay, as only folder_seen is cleared.
base::Status remove_rule(FolderState& state, os::Env& env, const fs::path& app_data, const Json& request) {
  auto id = documents::json_string_member(request, "id");
  if (!id) return error_of(id);
  return state.with_rules([&](std::vector<Rule>& rules) -> base::Status {
    std::vector<Rule> next;
    for (const auto& rule : rules)
      if (rule.id != *id) next.push_back(rule);
    if (auto written = write_folder_rules(env, app_data, next); !written) return written;
    rules = std::move(next);
    // By now the rule is gone from file and memory, so an error from here on reports leftover seen
    // rows, not a rule that still exists.
    auto db = open_workbench_database(env, app_data);
    if (!db) return error_of(db);
    const Value values[] = {*id};
    return storage::execute_with(*db, kForgetRule, values);
  });
}

// Runs nothing itself. It deletes the file's seen row, so select_ready_files treats the file as
// unhandled and the engine picks it up again once it has settled, if it is still listed.
base::Status retry(FolderState& state, os::Env& env, const fs::path& app_data, const Json& request) {
  const auto member = request.find("id");
  // The unsigned check comes before the conversion: 9223372036854775808 is an integer in JSON but
  // one more than a signed 64-bit id can hold. Strings and fractions are refused too.
  if (member == request.end() || !member->is_number_integer() ||
      (member->is_number_unsigned() && member->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()))
    return fail_with(kInvalidHistoryId);
  const std::int64_t id = member->get<std::int64_t>();
  auto db = open_workbench_database(env, app_data);
  if (!db) return error_of(db);
  std::string rule_id, path;
  {
    // The block ends the SELECT statement before the DELETE at the end runs on the same
    // connection.
    const Value values[] = {id};
    auto statement = storage::bound_statement(*db, kFailedEntry, values);
    if (!statement) return error_of(statement);
    auto row = statement->step();
    if (!row) return error_of(row);
    // Either the id is unknown or its entry did not fail; the query does not tell the two apart.
    if (!*row) return fail_with(kNoRows);
    rule_id = statement->column_text(0);
    path = statement->column_text(1);
  }
  auto enabled = state.with_rules([&](std::vector<Rule>& rules) -> base::Result<bool> {
    const Rule* rule = find_rule(rules, rule_id);
    // A rule deleted since the failure counts as not enabled, so both cases get the same message.
    return rule && rule->enabled;
  });
  if (!enabled) return error_of(enabled);
  if (!*enabled) return fail_with(kEnableBeforeRetry);
  const Value values[] = {rule_id, path};
  return storage::execute_with(*db, kForgetFile, values);
}

}  // namespace

base::Status take_folder_baseline(os::Env& env, const fs::path& app_data, const Rule& rule) {
  auto listing = scan_rule_folder(rule);
  if (!listing) return error_of(listing);
  // Files beyond the cap would get no row and would later look new, so a partial baseline is
  // refused before any row is touched.
  if (listing->truncated) return fail_with(kBaselineTooLarge);
  auto db = open_workbench_database(env, app_data);
  if (!db) return error_of(db);
  // The transaction goes back when it leaves unfinished, keeping the earlier rows.
  auto transaction = storage::Transaction::begin(*db, storage::Begin::Deferred);
  if (!transaction) return error_of(transaction);
  // Old rows go first, since the rows below are plain inserts and files that have left the folder
  // should leave no trace.
  const Value forget[] = {rule.id};
  if (auto removed = storage::execute_with(*db, kForgetRule, forget); !removed) return removed;
  for (const auto& file : listing->entries) {
    const Value row[] = {rule.id, file.path, file.stamp};
    if (auto inserted = storage::execute_with(*db, kBaselineRow, row); !inserted) return inserted;
  }
  return transaction->commit();
}

// Disabled rules are checked as well. The first problem wins: validation, then listing, then size,
// each tried only if the one before passed.
std::map<std::string, std::optional<std::string>> compute_rule_statuses(os::Env& env, const std::vector<Rule>& rules) {
  std::map<std::string, std::optional<std::string>> statuses;
  for (const auto& rule : rules) {
    std::optional<std::string> status;
    if (auto valid = validate_folder_rule(env, rule); !valid) {
      status = valid.error();
    } else if (auto listing = scan_rule_folder(*valid); !listing) {
      status = listing.error();
    } else if (listing->truncated) {
      status = std::string(kStatusTooLarge);
    }
    statuses[rule.id] = std::move(status);
  }
  return statuses;
}

// A request without a readable action answers false; the handler refuses such a request before any
// rule is touched.
bool folder_request_changes_rules(const Json& request) {
  auto action = documents::json_string_member(request, "action");
  return action && (*action == "save" || *action == "delete" || *action == "retry");
}

base::Result<Json> handle_folder_automation_request(FolderState& state, os::Env& env,
                                                    const base::Result<fs::path>& app_data, const Json& request) {
  auto folder = ensure_app_data_dir(app_data);
  if (!folder) return error_of(folder);
  auto action = documents::json_string_member(request, "action");
  if (!action) return error_of(action);
  base::Status done = base::ok();
  // Nothing to do for "list": the state object built at the end is its whole answer.
  if (*action == "list") {
  } else if (*action == "save") {
    done = save(state, env, *folder, request);
  } else if (*action == "delete") {
    done = remove_rule(state, env, *folder, request);
  } else if (*action == "retry") {
    done = retry(state, env, *folder, request);
  } else {
    return fail_with(kUnknownFolderAction);
  }
  if (!done) return error_of(done);
  return state_object(state, env, *folder);
}

}  // namespace native_runtime::workbench::folders
