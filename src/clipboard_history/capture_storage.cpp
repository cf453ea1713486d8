/*
 * Turns one capture into database rows and answers the counting questions asked about them. An
 * insert goes from validation through the keyed fingerprint and the sealing to a single
 * transaction, which adds the content if it is new, adds the event, applies the limits and
 * commits. The fingerprint ties the parts together: it decides whether a content is already
 * stored, keys its row and links each event to it. The sealing is finished before the transaction
 * begins, so the transaction spans only database work.
 */
#include "clipboard_history/capture_storage.h"

#include "clipboard_history/errors.h"
#include "clipboard_history/history_limits.h"
#include "clipboard_history/record_writers.h"
#include "clipboard_history/sealed_value.h"

namespace clipboard_history {
namespace {

// The sealed body and summary of a content seen for the first time.
struct NewContent {
  SealedValue body;
  SealedValue summary;
};

// Takes the text by value because sealing consumes it. The summary is built from the content
// itself, so it does not depend on the moved text.
base::Result<NewContent> seal_new_content(KeyBytes key, const Content& content, os::SecretBytes text,
                                          const std::string& fingerprint) {
  auto body = seal_value(key, std::move(text), fingerprint);
  if (!body) return std::unexpected(body.error());
  auto summary = summarize_clipboard_content(content);
  if (!summary) return std::unexpected(summary.error());
  auto sealed_summary = seal_summary(key, *summary, fingerprint);
  if (!sealed_summary) return std::unexpected(sealed_summary.error());
  return NewContent{std::move(*body), std::move(*sealed_summary)};
}

// The statement names no columns, so the binding order has to match the column order of the table:
// fingerprint, body, summary.
base::Status insert_content(SqliteConnection& db, const std::string& fingerprint, const NewContent& content) {
  auto statement = db.prepare("INSERT INTO contents VALUES(?1,?2,?3)");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_text(1, fingerprint); !bound) return bound;
  if (auto bound = statement->bind_blob(2, content.body); !bound) return bound;
  if (auto bound = statement->bind_blob(3, content.summary); !bound) return bound;
  return statement->run();
}

base::Result<std::int64_t> insert_event(SqliteConnection& db, std::int64_t captured_at, std::int32_t offset_minutes,
                                        std::string_view kind, const std::string& fingerprint,
                                        const SealedValue& source) {
  auto statement =
      db.prepare("INSERT INTO events(captured_at,offset_minutes,kind,hash,source) VALUES(?1,?2,?3,?4,?5)");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, captured_at); !bound) return std::unexpected(bound.error());
  if (auto bound = statement->bind(2, offset_minutes); !bound) return std::unexpected(bound.error());
  if (auto bound = statement->bind_text(3, kind); !bound) return std::unexpected(bound.error());
  if (auto bound = statement->bind_text(4, fingerprint); !bound) return std::unexpected(bound.error());
  if (auto bound = statement->bind_blob(5, source); !bound) return std::unexpected(bound.error());
  if (auto ran = statement->run(); !ran) return std::unexpected(ran.error());
  // Has to be read before the next insert, which would replace the connection's last rowid with
  // that of the history_order row.
  const std::int64_t id = db.last_insert_rowid();
  // The new entry gets the highest rank plus one: with ranks 1, 2 and 7 it gets 8, and in an empty
  // table COALESCE turns the NULL maximum into 0, which gives 1.
  auto order = db.prepare("INSERT INTO history_order VALUES(?1,(SELECT COALESCE(MAX(rank),0)+1 FROM history_order))");
  if (!order) return std::unexpected(order.error());
  if (auto bound = order->bind(1, id); !bound) return std::unexpected(bound.error());
  if (auto ran = order->run(); !ran) return std::unexpected(ran.error());
  return id;
}

}  // namespace

base::Result<std::int64_t> insert_clipboard_record(HistoryStore& store, const Content& content,
                                                   const Provenance& provenance, std::int64_t captured_at,
                                                   std::int32_t offset_minutes, const Settings& settings) {
  if (auto valid = validate_clipboard_content(content); !valid) return std::unexpected(valid.error());
  SqliteConnection& db = store.connection();
  os::SecretBytes text = write_content_text(content);
  // Computed over the written text of the content, so captures that write the same text share one
  // content row.
  auto fingerprint = keyed_fingerprint(store.key(), text.span());
  if (!fingerprint) return std::unexpected(fingerprint.error());
  auto stored = query_exists(db, "SELECT EXISTS(SELECT 1 FROM contents WHERE hash=?1)", *fingerprint);
  if (!stored) return std::unexpected(stored.error());

  // A content seen before keeps its body and summary as they are.
  std::optional<NewContent> fresh;
  if (!*stored) {
    auto sealed = seal_new_content(store.key(), content, std::move(text), *fingerprint);
    if (!sealed) return std::unexpected(sealed.error());
    fresh = std::move(*sealed);
  }
  // A repeated content never had its text moved away, so the plain text is dropped here before the
  // database work.
  text.clear();
  auto source = seal_value(store.key(), write_provenance_text(provenance), kSourceData);
  if (!source) return std::unexpected(source.error());

  // A return between here and commit() abandons the transaction, which is how a failed insert
  // leaves neither a content row nor an event behind.
  auto transaction = SqliteTransaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());
  if (fresh) {
    const std::uint64_t budget = static_cast<std::uint64_t>(settings.max_megabytes) * kBytesPerMegabyte;
    // A new content bigger than the whole budget could not fit even into an empty history, so it
    // is refused before any row is written. One exactly as big as the budget passes on to the
    // limits. Repeated contents skip this check because they add no body or summary.
    if (fresh->body.size() + fresh->summary.size() > budget) return fail(kTooLarge);
    if (auto inserted = insert_content(db, *fingerprint, *fresh); !inserted) return std::unexpected(inserted.error());
  }
  // Runs for new and repeated contents alike: copying the same text twice gives two events that
  // point to one content row.
  auto id = insert_event(db, captured_at, offset_minutes, content_kind(content), *fingerprint, *source);
  if (!id) return std::unexpected(id.error());
  if (auto limited = enforce_history_limits(store, settings, captured_at); !limited)
    return std::unexpected(limited.error());
  // The limits can succeed by removing the very entry just added, so its id is looked up again.
  // Without this check the caller would get the id of an entry that does not exist.
  auto kept = query_exists(db, "SELECT EXISTS(SELECT 1 FROM events WHERE id=?1)", *id);
  if (!kept) return std::unexpected(kept.error());
  if (!*kept) return fail(kCapacity);
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return *id;
}

base::Result<HistoryCounts> count_history_events(HistoryStore& store, std::int64_t since) {
  HistoryCounts counts;
  {
    // A comparison is 0 or 1 in SQLite, so the sum counts the matching rows: times 100, 200 and
    // 300 with `since` 200 give 3 and 2. SUM over no rows is NULL, hence the COALESCE. The
    // enclosing block ends the statement before the size is queried.
    auto statement = store.connection().prepare("SELECT COUNT(*), COALESCE(SUM(captured_at >= ?1),0) FROM events");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, since); !bound) return std::unexpected(bound.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    // An aggregate without GROUP BY yields one row even for an empty table, so a missing row means
    // a storage failure and not an empty history.
    if (!*row) return fail(kStorageFailed);
    counts.total = static_cast<std::uint64_t>(statement->column_int64(0));
    counts.since = static_cast<std::uint64_t>(statement->column_int64(1));
  }
  auto size = history_size_bytes(store);
  if (!size) return std::unexpected(size.error());
  counts.bytes = *size;
  return counts;
}

base::Result<std::int64_t> latest_event_id(HistoryStore& store) {
  // SQLite keeps the largest id handed out in sqlite_sequence, so deleting entry 5 of 5 still
  // gives 5, where MAX(id) would give 4. The table has no row for events before the first insert,
  // which the COALESCE turns into 0.
  auto value = query_int64(store.connection(),
                           "SELECT COALESCE((SELECT seq FROM sqlite_sequence WHERE name='events'),0)");
  if (!value) return std::unexpected(value.error());
  return value->value_or(0);
}

}  // namespace clipboard_history
