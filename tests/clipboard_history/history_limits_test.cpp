/*
 * Checks how the clipboard store is kept within its limits on age, number of entries and total
 * size. Entries come in either through the real insert, which applies the limits itself, or
 * straight through SQL when a test needs many at once or must go past a limit first. The tests
 * then enforce or trim and compare the ids that are left, along with the contents, order and note
 * rows that belong to them. One test runs a slow one-at-a-time version on a copy of the database
 * and expects the same result. The last two cover trimming by the current time and the file
 * getting smaller.
 */
#include "clipboard_history/history_limits.h"

#include <gtest/gtest.h>

#include <random>

#include "clipboard_history/capture_storage.h"
#include "store_support.h"

namespace {

using namespace clipboard_history;
using clipboard_test::Profile;
using clipboard_test::query;
using clipboard_test::query_ids;
namespace fs = std::filesystem;

// Fixed, in milliseconds, so ages don't depend on the day the test runs.
constexpr std::int64_t kNow = 1'750'000'000'000;
constexpr std::int64_t kWeek = 7 * 86'400'000LL;

class HistoryLimits : public clipboard_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Durability is not under test here; many small commits are.
    ASSERT_TRUE(db().execute("PRAGMA synchronous=OFF"));
  }

  // The time given is also the "now" of the limits this insert applies, so even a very old entry
  // survives its own insert. Gives -1 after a recorded failure.
  std::int64_t insert_text(const std::string& text, std::int64_t at, const Settings& settings = Settings{}) {
    auto id = insert_clipboard_record(store(), Text{text, false}, Provenance{}, at, 0, settings);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(-1);
  }

  // Entries written straight into the tables, as many as a test needs at
  // once: (captured_at, favourite, hash, source bytes); the hashes must exist.
  void add_raw_entries(const std::vector<std::tuple<std::int64_t, bool, std::string, int>>& entries) {
    // One transaction for all rows, since a commit per entry would be slow with thousands of them.
    ASSERT_TRUE(db().execute("BEGIN"));
    auto put = db().prepare(
        "INSERT INTO events(captured_at,offset_minutes,kind,hash,source,favorite) VALUES(?1,0,'text',?2,zeroblob(?3),?4)");
    // Takes the id from the event inserted just before, so the two statements must run in turn on
    // the same connection. Each entry's rank equals its id.
    auto order = db().prepare("INSERT INTO history_order VALUES(last_insert_rowid(), last_insert_rowid())");
    ASSERT_TRUE(put && order);
    for (const auto& [at, favorite, hash, bytes] : entries) {
      ASSERT_TRUE(put->reset() && put->bind(1, at) && put->bind_text(2, hash) && put->bind(3, bytes) &&
                  put->bind(4, favorite ? 1 : 0) && put->run());
      ASSERT_TRUE(order->reset() && order->run());
    }
    ASSERT_TRUE(db().execute("COMMIT"));
  }
  void add_raw_content(const std::string& hash, int bytes) {
    auto put = db().prepare("INSERT INTO contents VALUES(?1, zeroblob(?2), zeroblob(28))");
    ASSERT_TRUE(put && put->bind_text(1, hash) && put->bind(2, bytes) && put->run());
  }
};

// With all 100 places held by favourites there is nothing to remove, so an insert must fail and
// leave no trace. The list of cases includes "fav 3", a text already stored, which is refused as
// well.
TEST_F(HistoryLimits, AStoreFullOfFavouritesTakesNoMore) {
  Settings settings;
  settings.max_records = 100;
  for (int i = 0; i < 100; ++i) insert_text("fav " + std::to_string(i), kNow, settings);
  ASSERT_TRUE(db().execute("UPDATE events SET favorite=1"));
  const auto state = [&] {
    // Reads ids, ranks, the number of contents and the id counter. The counter is there because a
    // row inserted and then taken back without a full rollback would still have moved it.
    return clipboard_test::sqlite_cli(profile_.file(kDatabaseFileName),
                                      "SELECT group_concat(id) FROM events; SELECT COUNT(*) FROM contents;"
                                      "SELECT group_concat(id || ':' || rank) FROM history_order;"
                                      "SELECT seq FROM sqlite_sequence WHERE name='events';");
  };
  const std::string before = state();
  for (const char* text : {"new one", "fav 3"}) {
    auto id = insert_clipboard_record(store(), Text{text, false}, Provenance{}, kNow, 0, settings);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), "clipboard:capacity");
    EXPECT_EQ(state(), before);
  }
  // The limits themselves fail the same way once they cannot be met.
  settings.max_records = 99;
  // 100 favourites can't be brought down to 99.
  EXPECT_EQ(enforce_history_limits(store(), settings, kNow).error(), "clipboard:capacity");
}

// An entry exactly a week old stays, one a millisecond older goes, and a favourite of ten weeks is
// exempt.
TEST_F(HistoryLimits, RetentionCutOffIsInclusive) {
  const std::int64_t kept = insert_text("exactly a week", kNow - kWeek);
  insert_text("a week and a millisecond", kNow - kWeek - 1);
  const std::int64_t favourite = insert_text("old favourite", kNow - 10 * kWeek);
  // Marked only after its insert. It lived until here because each insert so far measured age from
  // a time no later than a week after it.
  ASSERT_TRUE(db().execute("UPDATE events SET favorite=1 WHERE id=" + std::to_string(favourite)));
  ASSERT_TRUE(enforce_history_limits(store(), Settings{}, kNow));
  EXPECT_EQ(query_ids(db(), "SELECT id FROM events ORDER BY id"), (std::vector<std::int64_t>{kept, favourite}));
  // Two entries are left, so the content of the removed one has gone with it.
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM contents"), 2);

  // An insert measures the age from its own capture time.
  const std::int64_t later = insert_text("a week later", kNow + kWeek);
  // That insert moves the cut-off up to kNow, so the entry captured at kNow - kWeek goes while the
  // favourite stays.
  EXPECT_EQ(query_ids(db(), "SELECT id FROM events ORDER BY id"), (std::vector<std::int64_t>{favourite, later}));
}

TEST_F(HistoryLimits, TheLowestIdGoesWhateverItsTime) {
  Settings settings;
  settings.max_records = 100;
  // Ids rise while capture times fall.
  for (int i = 0; i < 100; ++i) insert_text("entry " + std::to_string(i), kNow - i, settings);
  const std::int64_t newest = insert_text("entry 100", kNow - 100, settings);
  EXPECT_EQ(query(db(), "SELECT MIN(id) FROM events"), 2);
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM events"), 100);
  EXPECT_EQ(query(db(), "SELECT MAX(id) FROM events"), newest);
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM contents"), 100);
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM history_order WHERE id=1"), 0);
}

// Multiples of 997 up to 10000 give ten favourites, spread from 997 to 9970. With a limit of 100
// they leave room for 90 others.
TEST_F(HistoryLimits, LoweringMaxRecordsRemovesTheLowestNonFavourites) {
  add_raw_content("h", 10);
  std::vector<std::tuple<std::int64_t, bool, std::string, int>> entries;
  std::vector<std::int64_t> favourites;
  for (std::int64_t id = 1; id <= 10000; ++id) {
    const bool favourite = id % 997 == 0;
    if (favourite) favourites.push_back(id);
    entries.emplace_back(kNow, favourite, "h", 40);
  }
  add_raw_entries(entries);
  Settings settings;
  settings.max_records = 100;
  ASSERT_TRUE(enforce_history_limits(store(), settings, kNow));
  // The favourites and the highest non-favourites make the hundred.
  std::vector<std::int64_t> expected = favourites;
  // Walks down from the highest id and skips favourites, which are in the list already. 9970 lies
  // in that range, so the 90 others are found between 10000 and 9910.
  for (std::int64_t id = 10000; expected.size() < 100; --id)
    if (id % 997 != 0) expected.push_back(id);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(query_ids(db(), "SELECT id FROM events ORDER BY id"), expected);
  EXPECT_EQ(query_ids(db(), "SELECT id FROM history_order ORDER BY id"), expected);
  // 10000 - 100 + 10 is 9910, the lowest id kept that isn't a favourite. This holds only with
  // exactly ten favourites, so it guards the test's own numbers.
  EXPECT_EQ(10000 - static_cast<std::int64_t>(expected.size()) + static_cast<std::int64_t>(favourites.size()), 9910);
}

// The limits as the one-entry-at-a-time loop they stand for, run by plain SQL
// on a copy of the database: what it leaves is what the limits must leave.
std::vector<std::int64_t> one_by_one(const std::filesystem::path& copy, std::int64_t max_records,
                                     std::int64_t budget, bool& capacity) {
  auto db = clipboard_history::SqliteConnection::open(copy);
  // SQLite leaves foreign keys off for a new connection unless told otherwise. They are turned on
  // so that deleting an event also takes effect on the rows that refer to it.
  EXPECT_TRUE(db && db->execute("PRAGMA foreign_keys=ON; PRAGMA synchronous=OFF; BEGIN"));
  // Several events can share one content, so a content goes only once no event has its hash.
  const auto orphans = [&] {
    EXPECT_TRUE(db->execute("DELETE FROM contents WHERE NOT EXISTS(SELECT 1 FROM events WHERE events.hash=contents.hash)"));
  };
  // Counts the bytes of contents, sources and notes plus 128 for each event. SUM over no rows is
  // NULL, and COALESCE turns that into 0, without which the whole sum would be NULL.
  const std::string size_sql =
      "SELECT COALESCE((SELECT SUM(length(body)+length(summary)) FROM contents),0) + "
      "COALESCE((SELECT SUM(length(source)+128) FROM events),0) + COALESCE((SELECT SUM(length(body)) FROM event_notes),0)";
  capacity = false;
  // Contents that no event uses would add to the size and could cost an entry its place, so they
  // go before the first check.
  orphans();
  while (true) {
    if (query(*db, "SELECT COUNT(*) FROM events") <= max_records && query(*db, size_sql) <= budget) break;
    const std::int64_t before = query(*db, "SELECT COUNT(*) FROM events");
    EXPECT_TRUE(db->execute("DELETE FROM events WHERE id=(SELECT id FROM events WHERE favorite=0 ORDER BY id LIMIT 1)"));
    // Nothing was deleted, so only favourites are left and the limits can't be met. What was
    // removed before this point stays removed.
    if (query(*db, "SELECT COUNT(*) FROM events") == before) {
      capacity = true;
      break;
    }
    // Done after each single delete, because the freed content may already bring the size within
    // the budget and end the loop.
    orphans();
  }
  EXPECT_TRUE(db->execute("COMMIT"));
  return query_ids(*db, "SELECT id FROM events ORDER BY id");
}

// Compares the real limits with the slow loop on random stores where entries share contents and
// some carry notes, so the space one removal frees varies widely.
TEST_F(HistoryLimits, BatchesRemoveWhatTheOneByOneLoopRemoves) {
  struct Case {
    unsigned seed;
    std::uint32_t max_records;
    int favourite_percent;
  };
  // Size-bound, count-bound, both, and one that only favourites could fill.
  const Case cases[] = {{1, 10000, 10}, {2, 150, 5}, {3, 250, 30}, {4, 10000, 97}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    Profile profile;
    auto store = profile.open();
    ASSERT_TRUE(store);
    SqliteConnection& db = store->connection();
    ASSERT_TRUE(db.execute("PRAGMA synchronous=OFF"));
    // A fixed seed gives the same numbers on each run, so a failing case can be repeated.
    std::mt19937 random(c.seed);
    ASSERT_TRUE(db.execute("BEGIN"));
    // Contents average about 16 kB, so 80 of them come to roughly 1.3 MB before sources and notes
    // are added. That is over the budget of 1 MB.
    for (int h = 0; h < 80; ++h) {
      auto put = db.prepare("INSERT INTO contents VALUES(?1, zeroblob(?2), zeroblob(?3))");
      ASSERT_TRUE(put && put->bind_text(1, "h" + std::to_string(h)) &&
                  put->bind(2, static_cast<std::int64_t>(random() % 30000)) &&
                  put->bind(3, static_cast<std::int64_t>(28 + random() % 2000)) && put->run());
    }
    for (int i = 0; i < 300; ++i) {
      auto put = db.prepare(
          "INSERT INTO events(captured_at,offset_minutes,kind,hash,source,favorite) VALUES(?1,0,'text',?2,zeroblob(?3),?4)");
      ASSERT_TRUE(put && put->bind(1, kNow) && put->bind_text(2, "h" + std::to_string(random() % 80)) &&
                  put->bind(3, static_cast<std::int64_t>(28 + random() % 3000)) &&
                  put->bind(4, static_cast<int>(random() % 100) < c.favourite_percent ? 1 : 0) && put->run());
      if (random() % 4 == 0) {
        // Takes the id of the event just inserted, so no other insert may come in between.
        auto note = db.prepare("INSERT INTO event_notes VALUES(last_insert_rowid(), zeroblob(?1))");
        ASSERT_TRUE(note && note->bind(1, static_cast<std::int64_t>(28 + random() % 5000)) && note->run());
      }
    }
    ASSERT_TRUE(db.execute("COMMIT"));
    const auto copy = profile.home().outside() / "copy.sqlite";
    std::filesystem::create_directories(copy.parent_path());
    // VACUUM INTO refuses a target file that already has content. It also can't run inside a
    // transaction, so the copy is made after the commit.
    std::filesystem::remove(copy);
    ASSERT_TRUE(db.execute("VACUUM INTO '" + copy.string() + "'"));

    Settings settings;
    settings.max_records = c.max_records;
    settings.max_megabytes = 1;
    bool capacity = false;
    // 1048576 bytes is the one megabyte set above. The loop works on the copy, so the original is
    // still untouched when the real limits run.
    const auto expected = one_by_one(copy, c.max_records, 1048576, capacity);
    auto enforced = enforce_history_limits(*store, settings, kNow);
    EXPECT_EQ(!enforced, capacity);
    if (!enforced) {
      EXPECT_EQ(enforced.error(), "clipboard:capacity");
    }
    // Also checked when the limits failed: the removable entries must be gone even though the
    // result is an error.
    EXPECT_EQ(query_ids(db, "SELECT id FROM events ORDER BY id"), expected);
    // Makes sure that each case removed something, as two untouched stores would agree as well.
    EXPECT_LT(expected.size(), 300u);
    // Only the case with 97 percent favourites keeps more than a megabyte that can't be removed.
    EXPECT_EQ(capacity, c.seed == 4);
    auto reference = clipboard_history::SqliteConnection::open(copy);
    EXPECT_EQ(query(db, "SELECT COUNT(*) FROM contents"), query(*reference, "SELECT COUNT(*) FROM contents"));
    EXPECT_EQ(query(db, "SELECT COUNT(*) FROM event_notes"), query(*reference, "SELECT COUNT(*) FROM event_notes"));
  }
}

TEST_F(HistoryLimits, TrimAppliesTheLimitsNowAndVacuums) {
  insert_text("old", 1000);
  // The trim takes no time of its own as an argument, so the entry is stamped from the
  // environment's clock, with nanoseconds divided down to milliseconds.
  const std::int64_t recent = insert_text("recent", static_cast<std::int64_t>(profile_.env().unix_time_nanos() / 1000000));
  ASSERT_TRUE(trim_clipboard_history(store(), Settings{}));
  EXPECT_EQ(query_ids(db(), "SELECT id FROM events"), (std::vector<std::int64_t>{recent}));
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM contents"), 1);
}

// A trim that takes most of a large history gives the space back: the store
// was made with its key table first, so its file has never been in
// incremental mode before.
TEST_F(HistoryLimits, AFileShrinksAfterATrimOfMostOfItsEntries) {
  const std::int64_t now = static_cast<std::int64_t>(profile_.env().unix_time_nanos() / 1000000);
  ASSERT_TRUE(db().execute("BEGIN"));
  // 4000 contents of 2100 random bytes are 8.4 million bytes, which is why the file must exceed
  // 8,000,000 below. The padded counter gives each one a distinct hash of 64 characters.
  ASSERT_TRUE(db().execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4000) "
      "INSERT INTO contents SELECT printf('%064d',i),randomblob(2000),randomblob(100) FROM n"));
  // Adding rowid puts the times up to four seconds after now, so age removes nothing and only the
  // number of entries decides.
  ASSERT_TRUE(db().execute("INSERT INTO events(captured_at,offset_minutes,kind,hash,source) SELECT " +
                           std::to_string(now) + "+rowid,0,'text',hash,randomblob(60) FROM contents"));
  ASSERT_TRUE(db().execute("INSERT OR IGNORE INTO history_order SELECT id,id FROM events"));
  ASSERT_TRUE(db().execute("COMMIT"));
  const fs::path file = profile_.file(kDatabaseFileName);
  const auto full = fs::file_size(file);
  ASSERT_GT(full, 8'000'000u);

  Settings fewer;
  // Keeps a quarter of the entries, so a file that really gives its space back falls below half.
  // Pages merely marked free inside the file would not change its size.
  fewer.max_records = 1000;
  ASSERT_TRUE(trim_clipboard_history(store(), fewer));
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM events"), 1000);
  const auto trimmed = fs::file_size(file);
  EXPECT_LT(trimmed, full / 2);
  // From now on the file gives pages back as it goes.
  EXPECT_EQ(query(db(), "PRAGMA auto_vacuum"), 2);

  // A tenth of what was left, so the size should fall below a quarter. This second trim works on a
  // file already in incremental mode.
  fewer.max_records = 100;
  ASSERT_TRUE(trim_clipboard_history(store(), fewer));
  EXPECT_LT(fs::file_size(file), trimmed / 4);
}

}  // namespace
