/*
 * Deletes entries until age, count and stored size are within the settings, and gives freed pages
 * back to the file. The three limits are applied in that order, each measured on what the one
 * before left. Contents can be shared by several entries, so each deletion of entries is followed
 * by a sweep of contents without one, and the size is taken only after that sweep. The size limit
 * is worked out in memory first, as one highest id to delete through, and then carried out by a
 * single statement.
 */
#include "clipboard_history/history_limits.h"

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "clipboard_history/clock.h"
#include "clipboard_history/errors.h"

namespace clipboard_history {
namespace {

// PRAGMA auto_vacuum's answer for incremental mode.
constexpr std::int64_t kIncrementalVacuum = 2;

// Entries captured before the returned time are too old; one captured exactly at it stays, since
// the delete compares with less-than. With now at 1,700,000,000,000 and 30 days, the span is
// 2,592,000,000 and the cutoff 1,697,408,000,000. The comparison comes before the subtraction
// because signed overflow is undefined; a time too early for the span gives the lowest value, so
// nothing is too old.
std::int64_t retention_cutoff(std::int64_t now, std::uint32_t retention_days) {
  const std::int64_t span = static_cast<std::int64_t>(retention_days) * kMillisPerDay;
  if (now < std::numeric_limits<std::int64_t>::min() + span) return std::numeric_limits<std::int64_t>::min();
  return now - span;
}

// For queries that must yield a number, such as a COUNT: an answer without a value is treated as a
// storage failure, so callers need no case for it.
base::Result<std::int64_t> single_int64(SqliteConnection& db, std::string_view sql) {
  auto value = query_int64(db, sql);
  if (!value) return std::unexpected(value.error());
  if (!*value) return fail(kStorageFailed);
  return **value;
}

// A count above the number of non-favourites deletes them all. It must be positive, because SQLite
// takes a negative LIMIT as no limit.
base::Status delete_lowest_non_favorites(SqliteConnection& db, std::int64_t count) {
  auto statement =
      db.prepare("DELETE FROM events WHERE id IN (SELECT id FROM events WHERE favorite=0 ORDER BY id LIMIT ?1)");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, count); !bound) return bound;
  return statement->run();
}

// Deleting entries one at a time, lowest non-favourite id first, until the
// size fits: the highest id that pass deletes, or none when even every
// non-favourite would not be enough. A content is freed with the last entry
// that refers to it.
base::Result<std::optional<std::int64_t>> size_cutoff(SqliteConnection& db, std::int64_t size, std::int64_t budget) {
  // Example: the size is 1500 and the budget 1000. Entry 1 costs 200 and shares a content of 400
  // with favourite 2; entry 3 costs 150 and alone uses a content of 500. Entry 1 brings the size
  // to 1300, its content staying for the favourite. Entry 2 is passed over. Entry 3 takes off 150
  // and 500, leaving 650, so the cutoff is 3.
  std::map<std::string, std::int64_t> content_bytes;
  {
    auto statement = db.prepare("SELECT hash, length(body)+length(summary) FROM contents");
    if (!statement) return std::unexpected(statement.error());
    while (true) {
      auto row = statement->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      content_bytes[statement->column_text(0)] = statement->column_int64(1);
    }
  }
  struct Entry {
    std::int64_t id;
    std::string hash;
    std::int64_t bytes;
    bool favorite;
  };
  std::vector<Entry> entries;
  std::map<std::string, std::int64_t> references;
  {
    // An entry's share is its sealed source, 128 bytes and its note, the same terms
    // history_size_bytes adds up. The two queries must change together, or the cutoff no longer
    // agrees with the measured size.
    auto statement = db.prepare(
        "SELECT e.id, e.hash, length(e.source)+128+COALESCE((SELECT length(n.body) FROM event_notes n "
        "WHERE n.id=e.id),0), e.favorite FROM events e ORDER BY e.id");
    if (!statement) return std::unexpected(statement.error());
    while (true) {
      auto row = statement->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      Entry entry{statement->column_int64(0), statement->column_text(1), statement->column_int64(2),
                  statement->column_int64(3) != 0};
      // Favourites are counted here too, though the pass below skips them: a content one of them
      // uses then never drops to zero references and is not taken as freed.
      ++references[entry.hash];
      entries.push_back(std::move(entry));
    }
  }
  for (const Entry& entry : entries) {
    if (entry.favorite) continue;
    size -= entry.bytes;
    if (--references[entry.hash] == 0) {
      if (auto content = content_bytes.find(entry.hash); content != content_bytes.end()) size -= content->second;
    }
    if (size <= budget) return std::optional<std::int64_t>(entry.id);
  }
  return std::optional<std::int64_t>();
}

// No id means that size_cutoff found no point at which the size fits, so every non-favourite goes.
// Favourites with ids below the cutoff are left alone.
base::Status delete_non_favorites_through(SqliteConnection& db, std::optional<std::int64_t> last_id) {
  if (!last_id) return db.execute("DELETE FROM events WHERE favorite=0");
  auto statement = db.prepare("DELETE FROM events WHERE favorite=0 AND id<=?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, *last_id); !bound) return bound;
  return statement->run();
}

}  // namespace

base::Result<std::int64_t> history_size_bytes(HistoryStore& store) {
  return single_int64(store.connection(),
                      "SELECT COALESCE((SELECT SUM(length(body)+length(summary)) FROM contents),0) + "
                      "COALESCE((SELECT SUM(length(source)+128) FROM events),0) + "
                      "COALESCE((SELECT SUM(length(body)) FROM event_notes),0)");
}

base::Status delete_orphan_contents(HistoryStore& store) {
  return store.connection().execute(
      "DELETE FROM contents WHERE NOT EXISTS(SELECT 1 FROM events WHERE events.hash=contents.hash)");
}

// The same entries go as when one entry at a time is deleted and the count
// and size are taken again after each, but in at most two statements.
base::Status enforce_history_limits(HistoryStore& store, const Settings& settings, std::int64_t now) {
  SqliteConnection& db = store.connection();
  {
    auto statement = db.prepare("DELETE FROM events WHERE favorite=0 AND captured_at < ?1");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, retention_cutoff(now, settings.retention_days)); !bound) return bound;
    if (auto ran = statement->run(); !ran) return ran;
  }
  // Sweeping now matters even if the count is fine: the size query sums all rows of contents,
  // including those that the age limit has just orphaned.
  if (auto swept = delete_orphan_contents(store); !swept) return swept;

  auto count = single_int64(db, "SELECT COUNT(*) FROM events");
  if (!count) return std::unexpected(count.error());
  const std::int64_t excess = *count - static_cast<std::int64_t>(settings.max_records);
  if (excess > 0) {
    // The non-favourites are counted before the delete, to tell afterwards whether there were
    // enough. With 12 entries, a maximum of 10 and one non-favourite, the excess is 2; that one is
    // deleted and the result is still a capacity error. The deletion is not undone here, so a
    // caller that wants all or nothing needs its own transaction.
    auto others = single_int64(db, "SELECT COUNT(*) FROM events WHERE favorite=0");
    if (!others) return std::unexpected(others.error());
    if (auto deleted = delete_lowest_non_favorites(db, excess); !deleted) return deleted;
    if (auto swept = delete_orphan_contents(store); !swept) return swept;
    if (*others < excess) return fail(kCapacity);
  }

  auto size = history_size_bytes(store);
  if (!size) return std::unexpected(size.error());
  const std::int64_t budget = static_cast<std::int64_t>(settings.max_megabytes) * kBytesPerMegabyte;
  if (*size <= budget) return base::ok();
  auto cutoff = size_cutoff(db, *size, budget);
  if (!cutoff) return std::unexpected(cutoff.error());
  if (auto deleted = delete_non_favorites_through(db, *cutoff); !deleted) return deleted;
  if (auto swept = delete_orphan_contents(store); !swept) return swept;
  // As with the count, the capacity error comes after the non-favourites have been deleted and
  // their contents swept.
  if (!*cutoff) return fail(kCapacity);
  return base::ok();
}

// Must be called outside a transaction, since SQLite refuses VACUUM inside one. A capacity error
// from the limits returns at once, before any pages are given back.
base::Status trim_clipboard_history(HistoryStore& store, const Settings& settings) {
  SqliteConnection& db = store.connection();
  auto before = single_int64(db, "SELECT COUNT(*) FROM events");
  if (!before) return std::unexpected(before.error());
  if (auto enforced = enforce_history_limits(store, settings, unix_time_millis(store.env())); !enforced)
    return enforced;
  auto after = single_int64(db, "SELECT COUNT(*) FROM events");
  if (!after) return std::unexpected(after.error());
  // The half is rounded down: of 5 entries, losing 2 takes the short way with its bounded work,
  // losing 3 the full one. An empty history gives 0 <= 0 and also takes the short way.
  if (*before - *after <= *before / 2) return db.execute("PRAGMA incremental_vacuum(128)");
  // Most of the history went: the file gives all its free pages back. A file
  // not yet in incremental mode (a store created with its key table first)
  // needs one full rebuild to get there.
  auto mode = single_int64(db, "PRAGMA auto_vacuum");
  if (!mode) return std::unexpected(mode.error());
  return db.execute(*mode == kIncrementalVacuum ? "PRAGMA incremental_vacuum" : "VACUUM");
}

}  // namespace clipboard_history
