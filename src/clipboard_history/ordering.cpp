/*
 * Stores notes on history entries and rewrites the manual order of a collection, with the writes
 * of each call in one transaction. save_history_note deletes the row for a blank note and
 * otherwise leaves sealing, writing and the size check to store_note. reorder_collection loads the
 * whole order, moves one id in memory and gives each row a new rank. An early return skips the
 * commit, so neither a refused note nor half a renumbering is kept.
 */
#include "clipboard_history/ordering.h"

#include <algorithm>
#include <string>
#include <vector>

#include "clipboard_history/errors.h"
#include "clipboard_history/history_limits.h"
#include "clipboard_history/sealed_value.h"
#include "clipboard_history/settings_storage.h"
#include "base/unicode_text.h"

namespace clipboard_history {
namespace {

// Only these two names are ever put into a statement's text.
std::string_view order_table(Collection collection) {
  return collection == Collection::Phrases ? "phrase_order" : "history_order";
}

// Must run inside the caller's transaction: the size is measured after the write, so that it
// reflects the new note, and a kNoteCapacity failure relies on the caller not committing. A size
// exactly at the limit passes.
base::Status store_note(HistoryStore& store, std::int64_t id, std::string_view note) {
  SqliteConnection& db = store.connection();
  auto sealed = seal_note(store.key(), note, note_associated_data(id));
  if (!sealed) return std::unexpected(sealed.error());
  auto statement =
      db.prepare("INSERT INTO event_notes VALUES(?1,?2) ON CONFLICT(id) DO UPDATE SET body=excluded.body");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return bound;
  if (auto bound = statement->bind_blob(2, *sealed); !bound) return bound;
  if (auto ran = statement->run(); !ran) return ran;
  statement = {};
  auto size = history_size_bytes(store);
  if (!size) return std::unexpected(size.error());
  auto settings = load_clipboard_settings(store);
  if (!settings) return std::unexpected(settings.error());
  if (*size > static_cast<std::int64_t>(settings->max_megabytes) * kBytesPerMegabyte) return fail(kNoteCapacity);
  return base::ok();
}

}  // namespace

base::Status save_history_note(HistoryStore& store, std::int64_t id, std::string_view note) {
  if (id <= 0 || note.size() > kMaxNoteBytes || note.find('\0') != std::string_view::npos) return fail(kInvalidNote);
  SqliteConnection& db = store.connection();
  auto exists = query_exists(db, "SELECT EXISTS(SELECT 1 FROM events WHERE id=?1)", id);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return fail(kNotFound);
  auto transaction = SqliteTransaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());
  // Removing a note needs no size check, and it succeeds even if the entry had none.
  if (base::is_unicode_blank(note)) {
    auto statement = db.prepare("DELETE FROM event_notes WHERE id=?1");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, id); !bound) return bound;
    if (auto ran = statement->run(); !ran) return ran;
  } else if (auto stored = store_note(store, id, note); !stored) {
    return stored;
  }
  return transaction->commit();
}

base::Status reorder_collection(HistoryStore& store, Collection collection, std::int64_t id, std::int64_t target_id,
                                bool after) {
  if (id == target_id || id < 1 || target_id < 1) return fail(kInvalidQuery);
  const std::string table(order_table(collection));
  SqliteConnection& db = store.connection();
  auto transaction = SqliteTransaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());

  std::vector<std::int64_t> order;
  {
    // A table name cannot be a bound parameter, so it is joined into the text. The block ends the
    // read before the updates below change the same table.
    auto statement = db.prepare("SELECT id FROM " + table + " ORDER BY rank DESC,id DESC");
    if (!statement) return std::unexpected(statement.error());
    while (true) {
      auto row = statement->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      order.push_back(statement->column_int64(0));
    }
  }
  const auto moved = std::find(order.begin(), order.end(), id);
  if (moved == order.end()) return fail(kOrderChanged);
  order.erase(moved);
  // Looked up only after the erase, which shifts the later elements. Index 0 is the top: in 5, 4,
  // 3, 2, 1, moving 1 to target 4 gives 5, 1, 4, 3, 2, and with after it gives 5, 4, 1, 3, 2.
  const auto target = std::find(order.begin(), order.end(), target_id);
  if (target == order.end()) return fail(kOrderChanged);
  order.insert(after ? target + 1 : target, id);

  auto update = db.prepare("UPDATE " + table + " SET rank=?2 WHERE id=?1");
  if (!update) return std::unexpected(update.error());
  const auto count = static_cast<std::int64_t>(order.size());
  // With five rows, position 0 gets rank 5 and the last gets 1. The statement is reused, so it
  // must be reset before its next bind.
  for (std::int64_t position = 0; position < count; ++position) {
    if (auto bound = update->bind(1, order[position]); !bound) return bound;
    if (auto bound = update->bind(2, count - position); !bound) return bound;
    if (auto ran = update->run(); !ran) return ran;
    if (auto reset = update->reset(); !reset) return reset;
  }
  update = {};
  return transaction->commit();
}

}  // namespace clipboard_history
