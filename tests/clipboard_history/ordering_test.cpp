/*
 * Checks notes on history entries and the manual order of history and phrases. Notes are written
 * through save_history_note and read back with their record; moves go through reorder_collection
 * and are read straight from the order table. Both parts also check that a refused call leaves the
 * stored state as it was. SQL prepares states that the normal calls would not easily reach, such
 * as a nearly full history or gaps between ids.
 */
#include "clipboard_history/ordering.h"

#include <gtest/gtest.h>

#include "clipboard_history/errors.h"
#include "clipboard_history/history_limits.h"
#include "clipboard_history/history_queries.h"
#include "clipboard_history/library.h"
#include "clipboard_history/settings_storage.h"
#include "queries_support.h"

namespace {

using namespace clipboard_history;
using clipboard_test::add_text;
using clipboard_test::query;
using clipboard_test::query_ids;

class Notes : public clipboard_test::StoreTest {
 protected:
  // A failed read gives "?", so it cannot pass for an entry without a note, which gives "".
  std::string note_of(std::int64_t id) {
    auto record = read_history_record(store(), id);
    EXPECT_TRUE(record) << (record ? "" : record.error());
    return record ? record->note : "?";
  }
};

TEST_F(Notes, StoresUpToTheLimitAndBlankRemoves) {
  const std::int64_t id = add_text(store(), "entry");
  const std::string full(kMaxNoteBytes, 'n');
  ASSERT_TRUE(save_history_note(store(), id, full));
  EXPECT_EQ(note_of(id), full);
  EXPECT_EQ(save_history_note(store(), id, full + "n").error(), kInvalidNote);
  EXPECT_EQ(save_history_note(store(), 0, "x").error(), kInvalidNote);
  // The explicit length 3 keeps the zero byte inside the string; without it the note would be just
  // "a".
  EXPECT_EQ(save_history_note(store(), id, std::string("a\0b", 3)).error(), kInvalidNote);
  EXPECT_EQ(save_history_note(store(), 99, "x").error(), kNotFound);
  ASSERT_TRUE(save_history_note(store(), id, "  keeps its blanks "));
  EXPECT_EQ(note_of(id), "  keeps its blanks ");
  // Three blanks, one of them a no-break space (White_Space, not ASCII).
  ASSERT_TRUE(save_history_note(store(), id, " \t\u00a0"));
  EXPECT_EQ(note_of(id), "");
  // A blank note removes the row and does not store an empty one.
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM event_notes"), 0);
}

TEST_F(Notes, ALongerNoteAtTheSizeLimitIsRefusedAndTheOldOneStays) {
  const std::int64_t id = add_text(store(), "entry");
  ASSERT_TRUE(save_history_note(store(), id, "short"));
  Settings settings;
  // The smallest budget allowed keeps the padding row small.
  settings.max_megabytes = kMinMegabytes;
  ASSERT_TRUE(save_clipboard_settings(store(), settings));
  const std::int64_t other = add_text(store(), "padding");
  auto size = history_size_bytes(store());
  ASSERT_TRUE(size);
  // A second entry's note row fills the budget but for a few bytes.
  const std::int64_t budget = kMinMegabytes * kBytesPerMegabyte;
  // Leaves 200 bytes for the new row's own overhead. The check on `before` shows that the history
  // still fits, so the refusal below comes from the longer note alone.
  const std::int64_t padding = budget - *size - 200;
  // Plain SQL, because save_history_note would refuse a note longer than kMaxNoteBytes.
  ASSERT_TRUE(db().execute("INSERT INTO event_notes VALUES(" + std::to_string(other) + ",zeroblob(" +
                           std::to_string(padding) + "))"));
  auto before = history_size_bytes(store());
  ASSERT_TRUE(before);
  ASSERT_LE(*before, budget);
  auto refused = save_history_note(store(), id, std::string(kMaxNoteBytes, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNoteCapacity);
  EXPECT_EQ(note_of(id), "short");
}

class Ordering : public clipboard_test::StoreTest {
 protected:
  // Deleting entries leaves gaps in the ids, so a move that confuses an id with a position shows
  // up.
  void SetUp() override {
    StoreTest::SetUp();
    for (int i = 1; i <= 9; ++i) add_text(store(), "entry " + std::to_string(i));
    // Top first [9, 7, 5, 3].
    ASSERT_TRUE(db().execute("DELETE FROM events WHERE id IN (1,2,4,6,8)"));
  }
  // A higher rank is nearer the top; the id settles equal ranks.
  std::vector<std::int64_t> order() { return query_ids(db(), "SELECT id FROM history_order ORDER BY rank DESC,id DESC"); }
  std::vector<std::int64_t> ranks() { return query_ids(db(), "SELECT rank FROM history_order ORDER BY rank DESC,id DESC"); }
};

TEST_F(Ordering, MovesAboveOrBelowTheTargetAndRenumbers) {
  ASSERT_EQ(order(), (std::vector<std::int64_t>{9, 7, 5, 3}));
  // The last argument places the entry above the target when false and below it when true. Here 3
  // goes above 7.
  ASSERT_TRUE(reorder_collection(store(), Collection::History, 3, 7, false));
  EXPECT_EQ(order(), (std::vector<std::int64_t>{9, 3, 7, 5}));
  // A move renumbers the whole list without gaps, from 4 at the top to 1.
  EXPECT_EQ(ranks(), (std::vector<std::int64_t>{4, 3, 2, 1}));
  ASSERT_TRUE(reorder_collection(store(), Collection::History, 9, 5, true));
  EXPECT_EQ(order(), (std::vector<std::int64_t>{3, 7, 5, 9}));
}

TEST_F(Ordering, MovesTheTopEntryToTheBottom) {
  ASSERT_TRUE(reorder_collection(store(), Collection::History, 9, 3, true));
  EXPECT_EQ(order(), (std::vector<std::int64_t>{7, 5, 3, 9}));
}

TEST_F(Ordering, StaleOrInvalidMovesChangeNothing) {
  const auto before = query_ids(db(), "SELECT rank FROM history_order ORDER BY id");
  // Entry 4 was deleted in SetUp: first it is the one moved, then the target. Both count as a
  // changed order, while equal ids or id 0 are invalid in themselves.
  EXPECT_EQ(reorder_collection(store(), Collection::History, 4, 7, false).error(), kOrderChanged);
  EXPECT_EQ(reorder_collection(store(), Collection::History, 7, 4, false).error(), kOrderChanged);
  EXPECT_EQ(reorder_collection(store(), Collection::History, 7, 7, false).error(), kInvalidQuery);
  EXPECT_EQ(reorder_collection(store(), Collection::History, 0, 7, false).error(), kInvalidQuery);
  // Phrase ids are a sequence of their own.
  ASSERT_TRUE(save_phrase(store(), std::nullopt, "t", "only phrase", ""));
  // 9 is an entry of the history but not a phrase, so it must not be found here.
  EXPECT_EQ(reorder_collection(store(), Collection::Phrases, 9, 1, false).error(), kOrderChanged);
  EXPECT_EQ(reorder_collection(store(), Collection::Phrases, 1, 9, false).error(), kOrderChanged);
  EXPECT_EQ(query_ids(db(), "SELECT rank FROM history_order ORDER BY id"), before);
}

}  // namespace
