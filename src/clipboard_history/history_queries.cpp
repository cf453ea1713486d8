/*
 * Reads, searches, marks and deletes history entries in the open store. An entry's row points by
 * hash to its content, so a record is put together from the row, the content's sealed summary, the
 * sealed source and an optional note, each opened with the store's key and its own associated
 * data; the body is opened only for detail or for a search that needs it. Listing walks the ids
 * first and reads each record separately, which lets it skip a damaged entry, stop when its ticket
 * is outdated and pause between chunks. Deletions commit together with the sweep of orphaned
 * contents, and shrink the file afterwards.
 */
#include "clipboard_history/history_queries.h"

#include <limits>
#include <string>

#include "base/log.h"
#include "clipboard_history/clock.h"
#include "clipboard_history/errors.h"
#include "clipboard_history/history_limits.h"
#include "clipboard_history/record_readers.h"
#include "clipboard_history/sealed_value.h"
#include "base/unicode_text.h"

namespace clipboard_history {
namespace {

constexpr std::string_view kLogTarget = "clipboard_history::store";
constexpr std::int64_t kNoUpperBound = std::numeric_limits<std::int64_t>::max();

// Opens a sealed value and decodes its text with the given reader. The plain text is cleared
// before the result is looked at, so it is wiped on the failing path too; the reader's result must
// therefore not point into it. Text that opens but does not decode counts as a damaged record.
template <class T, class Read>
base::Result<T> open_record(HistoryStore& store, std::span<const std::uint8_t> sealed, std::string_view data,
                            Read read) {
  auto plain = open_stored_value(store.key(), sealed, data);
  if (!plain) return std::unexpected(plain.error());
  auto record = read(plain->view());
  plain->clear();
  if (!record) return fail(kRecordDamaged);
  return std::move(*record);
}

base::Result<std::string> read_note(HistoryStore& store, std::int64_t id) {
  auto statement = store.connection().prepare("SELECT body FROM event_notes WHERE id=?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return std::unexpected(bound.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  // An entry without a note has no row here, which is an empty note and not an error.
  if (!*row) return std::string();
  return open_record<std::string>(store, statement->column_blob(0), note_associated_data(id), read_note_text);
}

// A limit of 0 is refused, not taken as the default, and the search length counts bytes, not
// characters. The manual order accepts neither snapshot nor before, since an id says nothing about
// a place in that order.
bool valid_query(const Query& query) {
  const std::uint64_t limit = query.limit.value_or(kDefaultPageLimit);
  if (limit < 1 || limit > kDefaultPageLimit) return false;
  if (query.search.size() > kMaxSearchBytes) return false;
  if (query.kind != "" && query.kind != "text" && query.kind != "image" && query.kind != "files") return false;
  return !(query.ordered && (query.snapshot || query.before));
}

// Lowers only the haystack: the needle must already be in lower case, or it will miss.
bool contains(std::string_view haystack, const std::string& needle) {
  return base::unicode_lower(haystack).find(needle) != std::string::npos;
}

// Whether the record holds the needle; the content is opened last, and never
// for a picture.
base::Result<bool> matches(HistoryStore& store, const ClipboardRecordView& record, const std::string& needle) {
  // Without a search text each record is a hit and its body stays sealed, so a damaged body goes
  // unnoticed until the content itself is read.
  if (needle.empty()) return true;
  if (contains(record.source.value_or(std::string()), needle) || contains(record.preview, needle) ||
      contains(record.note, needle))
    return true;
  if (record.kind == "image") return false;
  auto content = read_history_content(store, record.id);
  if (!content) return std::unexpected(content.error());
  return contains(clipboard_content_search_text(*content), needle);
}

}  // namespace

// The join means that an entry whose content row is gone is reported as not found, just like an
// unknown id.
base::Result<ClipboardRecordView> read_history_record(HistoryStore& store, std::int64_t id) {
  auto statement = store.connection().prepare(
      "SELECT e.captured_at,e.offset_minutes,e.kind,e.hash,e.source,e.favorite,e.used_at,c.summary FROM events e "
      "JOIN contents c ON e.hash=c.hash WHERE e.id=?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return std::unexpected(bound.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail(kNotFound);

  ClipboardRecordView view;
  view.id = id;
  view.captured_at = statement->column_int64(0);
  view.offset_minutes = static_cast<std::int32_t>(statement->column_int64(1));
  view.kind = statement->column_text(2);
  const std::string hash = statement->column_text(3);
  view.favorite = statement->column_int64(5) != 0;
  if (!statement->column_is_null(6)) view.used_at = statement->column_int64(6);

  // The content's hash is the associated data of its summary, so a summary placed under another
  // hash does not open. The sealed sources share one constant instead.
  auto summary = open_record<Summary>(store, statement->column_blob(7), hash, read_summary_text);
  if (!summary) return std::unexpected(summary.error());
  auto provenance = open_record<Provenance>(store, statement->column_blob(4), kSourceData, read_provenance_text);
  if (!provenance) return std::unexpected(provenance.error());
  // Both blobs come straight from the current row, so the statement can end only now that they are
  // opened. It ends before read_note runs a query of its own.
  statement = {};
  auto note = read_note(store, id);
  if (!note) return std::unexpected(note.error());

  apply_summary(view, *summary);
  view.source = std::move(provenance->source);
  view.note = std::move(*note);
  return view;
}

base::Result<Content> read_history_content(HistoryStore& store, std::int64_t id) {
  auto statement =
      store.connection().prepare("SELECT c.hash,c.body FROM contents c JOIN events e ON e.hash=c.hash WHERE e.id=?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return std::unexpected(bound.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail(kNotFound);
  const std::string hash = statement->column_text(0);
  return open_record<Content>(store, statement->column_blob(1), hash, read_content_text);
}

// Needs both parts: if the body does not open, the whole detail fails, even though the record
// alone could be read.
base::Result<ClipboardRecordDetail> read_history_detail(HistoryStore& store, std::int64_t id) {
  auto record = read_history_record(store, id);
  if (!record) return std::unexpected(record.error());
  auto content = read_history_content(store, id);
  if (!content) return std::unexpected(content.error());
  return record_detail(std::move(*record), *content);
}

base::Result<ClipboardHistoryPage> list_history_page(HistoryStore& store, const Query& query,
                                                     const std::atomic<std::uint64_t>& tickets, std::uint64_t ticket,
                                                     const ScanPause& pause) {
  if (!valid_query(query)) return fail(kInvalidQuery);
  const std::uint64_t limit = query.limit.value_or(kDefaultPageLimit);
  SqliteConnection& db = store.connection();
  auto highest = query_int64(db, "SELECT COALESCE(MAX(id),0) FROM events");
  if (!highest) return std::unexpected(highest.error());
  const std::int64_t maximum = highest->value_or(0);
  ClipboardHistoryPage page;
  // The snapshot keeps later pages to the ids that existed at the first one, so newer entries do
  // not move into them. One above the current highest id is lowered to it.
  page.snapshot = query.snapshot && *query.snapshot <= maximum ? *query.snapshot : maximum;

  // ?2 and ?7 are where the walk stands: below that id, or in the manual
  // order below that rank (and id), so it can go on after a pause.
  auto statement = db.prepare(
      query.ordered
          ? "SELECT e.id,o.rank FROM events e JOIN history_order o ON o.id=e.id WHERE e.id<=?1 AND (o.rank<?7 OR "
            "(o.rank=?7 AND e.id<?2)) AND (?3='' OR kind=?3) AND (?4=0 OR favorite=1) AND captured_at>=?5 AND "
            "captured_at<=?6 ORDER BY o.rank DESC,e.id DESC"
          : "SELECT id,0 FROM events WHERE id<=?1 AND id<?2 AND (?3='' OR kind=?3) AND (?4=0 OR favorite=1) AND "
            "captured_at>=?5 AND captured_at<=?6 ORDER BY id DESC");
  if (!statement) return std::unexpected(statement.error());
  std::int64_t below_id = query.before.value_or(kNoUpperBound);
  std::int64_t below_rank = kNoUpperBound;
  // Only the manual-order statement has a seventh parameter, and SQLite rejects binding one that
  // does not exist. The start values lie above all ids and ranks, so the walk begins at the top
  // unless the query gives a before.
  const auto bind_position = [&] {
    if (auto bound = statement->bind(2, below_id); !bound || !query.ordered) return bound;
    return statement->bind(7, below_rank);
  };
  // An empty kind and a favourites value of 0 each switch off their filter in the SQL. Without a
  // from or to, the range runs from 0 to the largest integer.
  for (auto bound : {statement->bind(1, page.snapshot), bind_position(), statement->bind_text(3, query.kind),
                     statement->bind(4, query.favorites ? 1 : 0), statement->bind(5, query.from.value_or(0)),
                     statement->bind(6, query.to.value_or(kNoUpperBound))}) {
    if (!bound) return std::unexpected(bound.error());
  }

  const std::string needle = base::unicode_lower(query.search);
  std::size_t looked_at = 0;
  while (true) {
    // Checked for each row, and so also right after a pause: once the shared counter differs from
    // this call's ticket, the scan ends and its partial page is dropped.
    if (tickets.load() != ticket) return fail(kCancelled);
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const std::int64_t id = statement->column_int64(0);
    // The position is noted before the record is read, so that rows which are damaged or do not
    // match are also behind the walk when it resumes.
    below_id = id;
    below_rank = statement->column_int64(1);
    auto record = read_history_record(store, id);
    base::Result<bool> hit = record ? matches(store, *record, needle) : std::unexpected(record.error());
    if (!hit) {
      // Only damage to a single entry is skipped; any other error, such as a failing database,
      // ends the listing.
      if (hit.error() != kRecordDamaged) return std::unexpected(hit.error());
      base::log::warn(kLogTarget, "skipping damaged history entry " + std::to_string(id));
    } else if (*hit) {
      // The page is closed only by one more hit, which proves that something follows. With a limit
      // of 2 and hits 9, 8 and 7, the page holds 9 and 8, and 7 sets next to 8; the following page
      // asks for ids below 8 and starts with 7. In the manual order, next stays unset and the rest
      // is cut off.
      if (page.items.size() >= limit) {
        if (!query.ordered) page.next = page.items.back().id;
        break;
      }
      page.items.push_back(std::move(*record));
    }
    if (pause && ++looked_at % kScanChunkRows == 0) {
      // Nothing of the store may run while others have it.
      if (auto reset = statement->reset(); !reset) return std::unexpected(reset.error());
      pause();
      // A reset keeps SQLite's other bindings, so only the position is set again. The next step
      // runs the query afresh below the last row seen, which works even if that row was deleted
      // during the pause.
      if (auto bound = bind_position(); !bound) return std::unexpected(bound.error());
    }
  }
  return page;
}

// An id that is not there changes no row and is not reported as an error.
base::Status set_history_favorite(HistoryStore& store, std::int64_t id, bool favorite) {
  auto statement = store.connection().prepare("UPDATE events SET favorite=?2 WHERE id=?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return bound;
  if (auto bound = statement->bind(2, favorite ? 1 : 0); !bound) return bound;
  return statement->run();
}

// Sets the time of last use only; the age limit goes by captured_at, so using an entry does not
// make it live longer.
base::Status mark_history_used(HistoryStore& store, std::int64_t id) {
  auto statement = store.connection().prepare("UPDATE events SET used_at=?2 WHERE id=?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return bound;
  if (auto bound = statement->bind(2, unix_time_millis(store.env())); !bound) return bound;
  return statement->run();
}

// Unknown or repeated ids are harmless, since their delete matches no row. Too many ids are
// refused before anything is deleted.
base::Status delete_history_records(HistoryStore& store, std::span<const std::int64_t> ids) {
  if (ids.size() > kMaxDeleteIds) return fail(kInvalidQuery);
  SqliteConnection& db = store.connection();
  {
    auto transaction = SqliteTransaction::begin(db);
    if (!transaction) return std::unexpected(transaction.error());
    auto statement = db.prepare("DELETE FROM events WHERE id=?1");
    if (!statement) return std::unexpected(statement.error());
    for (const std::int64_t id : ids) {
      if (auto bound = statement->bind(1, id); !bound) return bound;
      if (auto ran = statement->run(); !ran) return ran;
      // SQLite does not accept new bindings on a statement that has run until it is reset.
      if (auto reset = statement->reset(); !reset) return reset;
    }
    statement = {};
    // One sweep after the whole loop is enough, also when several of the deleted entries shared a
    // content.
    if (auto orphans = delete_orphan_contents(store); !orphans) return orphans;
    if (auto committed = transaction->commit(); !committed) return committed;
  }
  // This comes after the commit: if it fails, the caller gets the error although the entries are
  // already deleted.
  return db.execute("PRAGMA incremental_vacuum(128)");
}

base::Status clear_history(HistoryStore& store, bool include_favorites) {
  SqliteConnection& db = store.connection();
  {
    auto transaction = SqliteTransaction::begin(db);
    if (!transaction) return std::unexpected(transaction.error());
    // With 1 bound the condition holds for every row, with 0 only for non-favourites.
    auto statement = db.prepare("DELETE FROM events WHERE ?1 OR favorite=0");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, include_favorites ? 1 : 0); !bound) return bound;
    if (auto ran = statement->run(); !ran) return ran;
    statement = {};
    if (auto orphans = delete_orphan_contents(store); !orphans) return orphans;
    if (auto committed = transaction->commit(); !committed) return committed;
  }
  // The block above has to end first, because VACUUM cannot run inside a transaction. It rebuilds
  // the whole file, which suits a clear that may have emptied most of it.
  return db.execute("VACUUM");
}

}  // namespace clipboard_history
