/*
 * Answers one JSON request at a time about document texts kept in a SQL table. The dispatcher at
 * the end reads the action, serves the two file-finding actions without a database, and otherwise
 * opens the database and hands it to the matching helper. The actions can be chained into an
 * indexing pass: scan, ask what is already stored, put each new or changed text, then finalize to
 * drop rows the pass did not list. Rows are tied to their folder by its canonical path, so all
 * steps of a pass must name the same folder. Failures come back as error texts in the result.
 */
#include "native_runtime/workbench/documents/content_index.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "base/unicode_text.h"
#include "base/utf8.h"
#include "native_runtime/workbench/database.h"
#include "native_runtime/workbench/documents/discovery.h"
#include "os/dir_handle.h"
#include "storage/queries.h"
#include "storage/transaction.h"

namespace native_runtime::workbench::documents {
namespace {

namespace fs = std::filesystem;
using payload::Json;
using storage::Value;

// Leaves the document being stored out of the count, so a full index can still renew a row it has.
// With 5000 rows, storing one of them again counts 4999 and passes, while a new path counts 5000
// and is refused.
constexpr std::string_view kCountOthers = "SELECT count(*) FROM documents WHERE path<>?1";
// The parameters are filled by position from the row array in put, so a column added here needs
// its value at the same place there.
constexpr std::string_view kInsert =
    "INSERT OR REPLACE INTO documents(path,root,name,bytes,modified,text,truncated) VALUES(?1,?2,?3,?4,?5,?6,?7)";
constexpr std::string_view kKnown = "SELECT path,bytes,modified FROM documents WHERE root=?1";
constexpr std::string_view kCount = "SELECT count(*) FROM documents";
constexpr std::string_view kRoots = "SELECT DISTINCT root FROM documents ORDER BY root";
// instr, unlike LIKE, takes % and _ in a query as plain characters. The snippet is 220 characters
// starting 70 before the first match: a match at 100 starts it at 30, and one at 10 gives -60,
// raised to 1. When only the name matches, the position is 0 and the snippet is the start of the
// text. Name matches sort first. The limit is kShownResults plus one, which lets search notice
// that there was more; change both together.
constexpr std::string_view kSearch =
    "SELECT path,name,substr(text,max(1,instr(lower(text),lower(?1))-70),220),truncated FROM documents WHERE "
    "instr(lower(text),lower(?1))>0 OR instr(lower(name),lower(?1))>0 ORDER BY instr(lower(name),lower(?1))>0 "
    "DESC,name LIMIT 101";
constexpr std::string_view kRemove = "DELETE FROM documents WHERE path=?1";
constexpr std::string_view kClear = "DELETE FROM documents";
// The checkpoint moves the write-ahead log into the database file and empties the log; VACUUM
// rebuilds the file without its freed pages. SQLite refuses VACUUM inside a transaction, so this
// must run outside one.
constexpr std::string_view kCompact = "PRAGMA wal_checkpoint(TRUNCATE); VACUUM;";
constexpr std::string_view kPathsOfRoot = "SELECT path FROM documents WHERE root=?1";

std::unexpected<std::string> fail_with(std::string_view text) { return base::fail(std::string(text)); }

// Moves the error out of a failed result so that a function with another value type can return it.
// The argument must hold an error, and is not to be read afterwards.
template <class T>
std::unexpected<std::string> error_of(T&& failed) {
  return std::unexpected(std::move(failed.error()));
}

// The member as a JSON integer from 0 up; none for anything else (a
// fraction, a negative number, a text, absence).
std::optional<std::uint64_t> whole_number(const Json& request, std::string_view key) {
  const auto it = request.find(key);
  if (it == request.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Reads the first column of the first row. No row counts as 0, while a failed bind or step is
// passed on as an error, so a caller never takes a failure for an empty table.
base::Result<std::int64_t> count_of(storage::Connection& db, std::string_view sql, std::span<const Value> values) {
  auto statement = storage::bound_statement(db, sql, values);
  if (!statement) return error_of(statement);
  auto row = statement->step();
  if (!row) return error_of(row);
  return *row ? statement->column_int64(0) : 0;
}

// put, known, finalize and the scan action take their folder through here, because rows are later
// found by an exact comparison of the root text.
base::Result<std::string> canonical_root(os::Env& env, const Json& request) {
  auto root = json_string_member(request, "root");
  if (!root) return root;
  return canonicalize_folder(env, *root);
}

// Checks the file on disk and the request's text before reading or writing the table, so a refusal
// leaves the index as it was.
base::Result<Json> put(os::Env& env, storage::Connection& db, const Json& request) {
  auto root = canonical_root(env, request);
  if (!root) return error_of(root);
  auto given = json_string_member(request, "path");
  if (!given) return error_of(given);
  auto path = os::canonical_path(*given);
  if (!path) return base::fail(path.error().text());
  // The equality test refuses the folder itself as a document. Both sides are canonical by now, so
  // the containment test works on resolved paths.
  if (!path_contains(*root, *path) || *path == *root || !is_indexable_document(*path)) return fail_with(kOutsideFolder);
  auto info = env.file_info(*path, os::Follow::Yes);
  if (!info) return base::fail(info.error().text());
  if (info->kind != os::FileKind::Regular) return fail_with(kOutsideFolder);
  const std::uint64_t modified = modified_millis(*info);
  // A missing or malformed number yields an empty optional, which equals no value, so leaving out
  // either member is refused just like a changed file.
  if (whole_number(request, "bytes") != info->size || whole_number(request, "modified") != modified)
    return fail_with(kDocumentChanged);
  const auto text = request.find("text");
  if (text == request.end() || !text->is_string()) return fail_with(kInvalidText);
  // The budget counts UTF-8 bytes, not characters.
  if (text->get_ref<const std::string&>().size() > kMaxTextBytes) return fail_with(kTextOverBudget);

  const Value others[] = {*path};
  auto stored = count_of(db, kCountOthers, others);
  if (!stored) return error_of(stored);
  if (*stored >= static_cast<std::int64_t>(kMaxIndexedDocuments)) return fail_with(kIndexFull);

  const auto truncated = request.find("truncated");
  // A missing or non-boolean flag counts as false instead of failing the request.
  const bool cut = truncated != request.end() && truncated->is_boolean() && truncated->get<bool>();
  const Value row[] = {*path,
                       *root,
                       std::string(file_name_of(*path)),
                       static_cast<std::int64_t>(info->size),
                       static_cast<std::int64_t>(modified),
                       text->get<std::string>(),
                       std::int64_t{cut ? 1 : 0}};
  if (auto inserted = storage::execute_with(db, kInsert, row); !inserted) return error_of(inserted);
  return Json(true);
}

// Lists the stored size and time of each row under one root, in the same members a scan reports,
// so the two can be compared to find the files that need a new put.
base::Result<Json> known(os::Env& env, storage::Connection& db, const Json& request) {
  auto root = canonical_root(env, request);
  if (!root) return error_of(root);
  const Value values[] = {*root};
  auto statement = storage::bound_statement(db, kKnown, values);
  if (!statement) return error_of(statement);
  Json out = Json::array();
  while (true) {
    auto row = statement->step();
    if (!row) return error_of(row);
    if (!*row) break;
    // Negative stored numbers are raised to 0 first, since the cast alone would turn -1 into
    // 18446744073709551615.
    out.push_back(Json{{"path", base::utf8_lossy(statement->column_bytes(0))},
                       {"bytes", static_cast<std::uint64_t>(std::max<std::int64_t>(0, statement->column_int64(1)))},
                       {"modified", static_cast<std::uint64_t>(std::max<std::int64_t>(0, statement->column_int64(2)))}});
  }
  return out;
}

// The count spans all roots. Roots are derived from the rows, so a folder whose last row is
// deleted disappears from the list.
base::Result<Json> status(storage::Connection& db) {
  auto count = count_of(db, kCount, {});
  if (!count) return error_of(count);
  auto statement = storage::bound_statement(db, kRoots, {});
  if (!statement) return error_of(statement);
  Json roots = Json::array();
  while (true) {
    auto row = statement->step();
    if (!row) return error_of(row);
    if (!*row) break;
    roots.push_back(base::utf8_lossy(statement->column_bytes(0)));
  }
  return Json{{"count", *count}, {"roots", std::move(roots)}};
}

base::Result<Json> search(storage::Connection& db, const Json& request) {
  auto query = json_string_member(request, "query");
  if (!query) return error_of(query);
  const std::string trimmed(base::trim_unicode(*query));
  // The length is taken after trimming and in Unicode scalars, not bytes: a single letter between
  // spaces counts 1 and is refused, and an accented letter of two bytes does not pass as two
  // characters.
  const std::size_t characters = base::scalar_count(trimmed);
  if (characters < kMinQueryCharacters || characters > kMaxQueryCharacters) return fail_with(kQueryLength);
  const Value values[] = {trimmed};
  auto statement = storage::bound_statement(db, kSearch, values);
  if (!statement) return error_of(statement);
  Json results = Json::array();
  bool limited = false;
  while (true) {
    auto row = statement->step();
    if (!row) return error_of(row);
    if (!*row) break;
    // Reached only when a 101st row exists. That row is not returned but sets the flag; exactly
    // 100 matches leave it false.
    if (results.size() == kShownResults) {
      limited = true;
      break;
    }
    results.push_back(Json{{"path", base::utf8_lossy(statement->column_bytes(0))},
                           {"name", base::utf8_lossy(statement->column_bytes(1))},
                           {"snippet", base::utf8_lossy(statement->column_bytes(2))},
                           {"truncated", statement->column_int64(3) != 0}});
  }
  return Json{{"results", std::move(results)}, {"limited", limited}};
}

// The path is compared as given, without resolving it on disk, so the row of a deleted file can
// still be removed. A path with no row also answers true.
base::Result<Json> remove(storage::Connection& db, const Json& request) {
  auto path = json_string_member(request, "path");
  if (!path) return error_of(path);
  const Value values[] = {*path};
  if (auto removed = storage::execute_with(db, kRemove, values); !removed) return error_of(removed);
  return Json(true);
}

base::Result<Json> clear(storage::Connection& db) {
  if (auto cleared = storage::execute_with(db, kClear, {}); !cleared) return error_of(cleared);
  // The rows are already deleted here, so an error from this step means the compaction failed, not
  // that the index kept its contents.
  if (auto compacted = db.execute(kCompact); !compacted) return error_of(compacted);
  return Json(true);
}

// Deletes the rows of one root whose paths the request does not list. An empty array therefore
// removes every row of that root; other roots are untouched.
base::Result<Json> finalize(os::Env& env, storage::Connection& db, const Json& request) {
  auto root = canonical_root(env, request);
  if (!root) return error_of(root);
  const auto paths = request.find("paths");
  if (paths == request.end() || !paths->is_array()) return fail_with(kInvalidPaths);
  std::set<std::string, std::less<>> listed;
  // Elements that are not strings are passed over, so they protect no row from deletion.
  for (const auto& element : *paths)
    if (element.is_string()) listed.insert(element.get<std::string>());

  std::vector<std::string> gone;
  {
    // The inner scope ends the SELECT before the deletions start, so no open read runs over the
    // table while it changes.
    const Value values[] = {*root};
    auto statement = storage::bound_statement(db, kPathsOfRoot, values);
    if (!statement) return error_of(statement);
    while (true) {
      auto row = statement->step();
      if (!row) return error_of(row);
      if (!*row) break;
      std::string stored = statement->column_text(0);
      if (!listed.contains(stored)) gone.push_back(std::move(stored));
    }
  }
  auto transaction = storage::Transaction::begin(db, storage::Begin::Deferred);
  if (!transaction) return error_of(transaction);
  for (auto& path : gone) {
    const Value values[] = {std::move(path)};
    // A failure rolls every deletion of this call back when the transaction goes.
    if (auto removed = storage::execute_with(db, kRemove, values); !removed) return error_of(removed);
  }
  if (auto committed = transaction->commit(); !committed) return error_of(committed);
  return Json(true);
}

}  // namespace

base::Result<std::string> json_string_member(const Json& request, std::string_view key) {
  const auto invalid = [&] { return base::fail("Invalid " + std::string(key)); };
  if (!request.is_object()) return invalid();
  const auto it = request.find(key);
  if (it == request.end() || !it->is_string()) return invalid();
  const auto& text = it->get_ref<const std::string&>();
  // An embedded NUL would cut the text short wherever it is passed on as a C string.
  if (text.empty() || text.find('\0') != std::string::npos) return invalid();
  return text;
}

base::Result<Json> handle_document_index_request(os::Env& env, const fs::path& app_data, const Json& request) {
  auto action = json_string_member(request, "action");
  if (!action) return fail_with(kInvalidAction);
  if (*action == "inspect") {
    const auto paths = request.find("paths");
    // A missing member is passed as null, which the callee reports as an invalid selection.
    return inspect_document_selection(env, paths == request.end() ? nullptr : &*paths);
  }
  if (*action == "scan") {
    auto root = canonical_root(env, request);
    if (!root) return error_of(root);
    return scan_document_folder(*root);
  }
  // The actions below need the table; the two above return before this point and work without a
  // database.
  auto db = open_workbench_database(env, app_data);
  if (!db) return error_of(db);
  if (*action == "put") return put(env, *db, request);
  if (*action == "known") return known(env, *db, request);
  if (*action == "clear") return clear(*db);
  if (*action == "status") return status(*db);
  if (*action == "remove") return remove(*db, request);
  if (*action == "search") return search(*db, request);
  if (*action == "finalize") return finalize(env, *db, request);
  return fail_with(kUnknownAction);
}

}  // namespace native_runtime::workbench::documents
