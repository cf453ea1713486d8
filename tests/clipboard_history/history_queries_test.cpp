/*
 * Runs the history queries against the store that the fixture's base class provides. Entries go in
 * through the support helpers, pages come out through list, and ids cuts a page down to the
 * numbers that the expectations compare. A new store counts its ids up from 1, so several tests
 * write them as literals. Where a list can't show the effect of a call, such as on notes, contents
 * or order rows, the tests read the tables with plain SQL.
 */
#include "clipboard_history/history_queries.h"

#include <gtest/gtest.h>

#include "clipboard_history/errors.h"
#include "clipboard_history/ordering.h"
#include "queries_support.h"

namespace {

using namespace clipboard_history;
using clipboard_test::add_entry;
using clipboard_test::add_text;
using clipboard_test::query;

class HistoryQueries : public clipboard_test::StoreTest {
 protected:
  // Passes ticket 0, the value tickets_ starts with, so the scan counts as current and isn't
  // cancelled.
  base::Result<ClipboardHistoryPage> list(const Query& q) { return list_history_page(store(), q, tickets_, 0); }
  // Keeps the order of the page, so comparing the result checks the sort order as well as the
  // selection.
  std::vector<std::int64_t> ids(const ClipboardHistoryPage& page) {
    std::vector<std::int64_t> out;
    for (const auto& item : page.items) out.push_back(item.id);
    return out;
  }
  // The googletest framework builds a new fixture object for each test, so the counter starts at 0
  // every time.
  std::atomic<std::uint64_t> tickets_{0};
};

// 51 entries are one more than a page holds: the first page shows ids 51 down to 2 and leaves only
// id 1 for the second.
TEST_F(HistoryQueries, PagesThroughASnapshotWithoutLaterEntries) {
  for (int i = 0; i < 51; ++i) add_text(store(), "entry " + std::to_string(i));
  auto first = list(Query{});
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->items.size(), 50u);
  EXPECT_EQ(first->items.front().id, 51);
  ASSERT_TRUE(first->next);
  // The cursor is the last id already shown, here 2. As the second page starts at 1, before is an
  // exclusive bound.
  EXPECT_EQ(*first->next, first->items.back().id);
  EXPECT_EQ(first->snapshot, 51);

  const std::int64_t later = add_text(store(), "captured between the pages");
  Query second_query;
  second_query.before = first->next;
  second_query.snapshot = first->snapshot;
  auto second = list(second_query);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(ids(*second), (std::vector<std::int64_t>{1}));
  EXPECT_FALSE(second->next);
  // The snapshot passed in comes back unchanged, although the newest id is 52 by now.
  EXPECT_EQ(second->snapshot, 51);
  for (const auto& page : {*first, *second})
    for (const auto& item : page.items) EXPECT_NE(item.id, later);

  Query high;
  // A snapshot above the newest id isn't an error but is lowered to that id, here from 1000 to 52.
  high.snapshot = 1000;
  auto lowered = list(high);
  ASSERT_TRUE(lowered);
  EXPECT_EQ(lowered->snapshot, later);
}

// A full page alone must not produce a cursor; with 50 entries nothing is left to fetch, so next
// stays empty.
TEST_F(HistoryQueries, ExactlyAFullPageHasNoNext) {
  for (int i = 0; i < 50; ++i) add_text(store(), "entry " + std::to_string(i));
  auto page = list(Query{});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->items.size(), 50u);
  EXPECT_FALSE(page->next);
}

TEST_F(HistoryQueries, AnEmptyHistoryIsAnEmptyPageAtSnapshotZero) {
  auto page = list(Query{});
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->items.empty());
  EXPECT_FALSE(page->next);
  EXPECT_EQ(page->snapshot, 0);
}

TEST_F(HistoryQueries, RefusesQueriesOutsideTheirBounds) {
  // Each query starts from the defaults, which are valid, so only the fields set below can cause
  // the refusal.
  std::vector<Query> refused(6);
  refused[0].limit = 0;
  refused[1].limit = 51;
  // Kinds are matched exactly: "text" and "image" are accepted elsewhere in these tests, while
  // "Text" and "images" are not.
  refused[2].kind = "Text";
  refused[3].search = std::string(513, 'a');
  // Order and cursor are each valid alone. Together they are refused, because the cursor is an id
  // and an ordered list goes by rank.
  refused[4].ordered = true;
  refused[4].before = 5;
  refused[5].kind = "images";
  for (const auto& q : refused) {
    auto page = list(q);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), kInvalidQuery);
  }
  Query edge;
  // The upper edge: 512 letters pass where 513 were refused above, and an ordered query passes
  // once it has no cursor.
  edge.search = std::string(512, 'a');
  edge.ordered = true;
  EXPECT_TRUE(list(edge));
}

TEST_F(HistoryQueries, SearchesSourcePreviewNoteAndContentButNeverPictures) {
  const std::int64_t preview = add_text(store(), "x äbc y");
  const std::int64_t note = add_text(store(), "plain");
  // The text of this entry is "plain", so only its note can match the search.
  ASSERT_TRUE(save_history_note(store(), note, "Äbc note"));
  Image image = clipboard_test::small_image();
  const std::int64_t picture = add_entry(store(), image, std::string("ÄBC-viewer"));
  (void)picture;
  Files files;
  for (int i = 0; i < 6; ++i) files.paths.push_back("/home/u/file" + std::to_string(i));
  // Replaces file5, the last of six paths, and so puts the match beyond what the preview shows.
  files.paths.back() = "/home/u/ÄBC.txt";
  const std::int64_t by_path = add_entry(store(), files);
  add_text(store(), "nothing here");

  Query search;
  // The stored texts spell it "äbc" and "Äbc", so the search has to ignore case for letters
  // outside ASCII too.
  search.search = "ÄBC";
  search.kind = "text";
  auto texts = list(search);
  ASSERT_TRUE(texts) << texts.error();
  EXPECT_EQ(ids(*texts), (std::vector<std::int64_t>{note, preview}));

  search.kind = "files";
  auto listed = list(search);
  ASSERT_TRUE(listed);
  EXPECT_EQ(ids(*listed), (std::vector<std::int64_t>{by_path}));
  // The sixth path is not in the preview: the content was searched.
  EXPECT_EQ(listed->items.front().preview.find("ÄBC"), std::string::npos);

  // An image entry is found by its source only, never by its content.
  search.kind = "image";
  auto pictures = list(search);
  ASSERT_TRUE(pictures);
  EXPECT_EQ(pictures->items.size(), 1u);
  search.search = "iVBOR";  // base64 of a PNG's first bytes
  // The detail of such an image does contain this text, as DetailCarriesTheContent shows, so an
  // empty page proves that picture contents are left out.
  pictures = list(search);
  ASSERT_TRUE(pictures);
  EXPECT_TRUE(pictures->items.empty());
}

TEST_F(HistoryQueries, FiltersFavouritesKindsAndTimes) {
  const std::int64_t a = add_entry(store(), Text{"a", false}, std::nullopt, 1000);
  Files files{{"/tmp/x"}};
  const std::int64_t f1 = add_entry(store(), files, std::nullopt, 2000);
  const std::int64_t f2 = add_entry(store(), Files{{"/tmp/y"}}, std::nullopt, 3000);
  ASSERT_TRUE(set_history_favorite(store(), f1, true));
  ASSERT_TRUE(set_history_favorite(store(), a, true));
  Query q;
  // Favourites are a and f1, files are f1 and f2; only f1 passes both filters.
  q.favorites = true;
  q.kind = "files";
  auto page = list(q);
  ASSERT_TRUE(page);
  EXPECT_EQ(ids(*page), (std::vector<std::int64_t>{f1}));
  Query times;
  // Both ends are inclusive: the entries stored at exactly 2000 and 3000 are both listed.
  times.from = 2000;
  times.to = 3000;
  page = list(times);
  ASSERT_TRUE(page);
  EXPECT_EQ(ids(*page), (std::vector<std::int64_t>{f2, f1}));
  // Unknown ids succeed without change.
  EXPECT_TRUE(set_history_favorite(store(), 999, true));
  EXPECT_TRUE(mark_history_used(store(), 999));
  ASSERT_TRUE(mark_history_used(store(), a));
  auto record = read_history_record(store(), a);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->used_at);
  EXPECT_TRUE(record->favorite);
}

TEST_F(HistoryQueries, AnOrderedListFollowsTheRanksWithoutNext) {
  for (int i = 0; i < 60; ++i) add_text(store(), "entry " + std::to_string(i));
  // Takes the oldest entry from the bottom to the top, just ahead of 60, which was first as the
  // newest.
  ASSERT_TRUE(reorder_collection(store(), Collection::History, 1, 60, false));
  Query q;
  q.ordered = true;
  auto page = list(q);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 50u);
  EXPECT_EQ(page->items.front().id, 1);
  EXPECT_EQ(page->items[1].id, 60);
  // Ten entries don't fit on the page, but an ordered list offers no cursor to reach them.
  EXPECT_FALSE(page->next);
}

// A scan that pauses between chunks (where others may store) goes on below
// where it stood: what was stored meanwhile, above the snapshot or at the
// top of the order, stays out of the page, and nothing is seen twice.
TEST_F(HistoryQueries, AScanGoesOnBelowWhereItStoodAfterEachPause) {
  const std::int64_t one = add_text(store(), "needle one");
  const std::int64_t filler = add_text(store(), "filler");
  // Blocks of copied filler separate the needles, so the scan must cross several chunks to find
  // all three.
  clipboard_test::copy_entry(store().connection(), filler, 300);
  const std::int64_t two = add_text(store(), "needle two");
  clipboard_test::copy_entry(store().connection(), filler, 300);
  const std::int64_t three = add_text(store(), "needle three");
  for (const bool ordered : {false, true}) {
    SCOPED_TRACE(ordered);
    Query q;
    q.search = "needle";
    q.ordered = ordered;
    int pauses = 0;
    // The callback runs at each pause and stores an entry that matches the search. A scan that
    // started over from the top would pick it up.
    auto page = list_history_page(store(), q, tickets_, 0, [&] {
      ++pauses;
      add_text(store(), "needle added meanwhile");
    });
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(ids(*page), (std::vector<std::int64_t>{three, two, one}));
    // This number follows from the chunk size and the amount of filler, so changing either changes
    // it.
    EXPECT_EQ(pauses, 3);
    // Removes what the pauses added, so the ordered pass starts from the same rows and pauses
    // equally often.
    ASSERT_TRUE(store().connection().execute("DELETE FROM events WHERE id>" + std::to_string(three)));
  }
}

TEST_F(HistoryQueries, AChangedTicketCancelsTheScan) {
  add_text(store(), "a");
  // Ticket 7 differs from the counter's 0, so the scan gives up with kCancelled instead of
  // returning the entry.
  auto page = list_history_page(store(), Query{}, tickets_, 7);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), kCancelled);
}

TEST_F(HistoryQueries, ADamagedEntryIsSkippedByListsButStillAnswersAndDeletes) {
  const std::int64_t good = add_text(store(), "good");
  const std::int64_t damaged = add_text(store(), "damaged");
  // Overwrites the source with four raw bytes: the row is still there, but the record can't be
  // read any more.
  ASSERT_TRUE(db().execute("UPDATE events SET source=X'00112233' WHERE id=" + std::to_string(damaged)));
  auto page = list(Query{});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(ids(*page), (std::vector<std::int64_t>{good}));
  EXPECT_EQ(read_history_record(store(), damaged).error(), kRecordDamaged);
  EXPECT_EQ(read_history_detail(store(), damaged).error(), kRecordDamaged);
  const std::int64_t list_of_one[] = {damaged};
  // Deleting works by id without needing a readable record; afterwards the error changes from
  // damaged to not found.
  ASSERT_TRUE(delete_history_records(store(), list_of_one));
  EXPECT_EQ(read_history_record(store(), damaged).error(), kNotFound);
}

TEST_F(HistoryQueries, DetailCarriesTheContent) {
  const std::int64_t picture = add_entry(store(), clipboard_test::small_image());
  auto detail = read_history_detail(store(), picture);
  ASSERT_TRUE(detail) << detail.error();
  ASSERT_TRUE(detail->image);
  EXPECT_TRUE(detail->image->starts_with("data:image/png;base64,iVBOR"));
  EXPECT_FALSE(detail->text);
  EXPECT_EQ(read_history_content(store(), 99).error(), kNotFound);
}

TEST_F(HistoryQueries, DeletesAllListedIdsWithNotesAndOrder) {
  const std::int64_t a = add_text(store(), "a");
  const std::int64_t b = add_text(store(), "b");
  ASSERT_TRUE(save_history_note(store(), a, "note"));
  // A repeated id and an unknown one don't make the call fail; a is deleted once and b stays.
  const std::int64_t doomed[] = {a, a, 999999};
  ASSERT_TRUE(delete_history_records(store(), doomed));
  // With the added 1, an empty table reads as 1.
  EXPECT_EQ(query(db(), "SELECT COUNT(*)+1 FROM event_notes"), 1);
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM history_order"), 1);
  EXPECT_EQ(query(db(), "SELECT id FROM events"), b);
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM contents"), 1);
  // Every id in the list exists, so its length alone causes the refusal, and b must survive it.
  std::vector<std::int64_t> too_many(kMaxDeleteIds + 1, b);
  EXPECT_EQ(delete_history_records(store(), too_many).error(), kInvalidQuery);
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM events"), 1);
}

TEST_F(HistoryQueries, ClearKeepsFavouritesUnlessAsked) {
  const std::int64_t kept = add_text(store(), "kept");
  add_text(store(), "gone");
  ASSERT_TRUE(set_history_favorite(store(), kept, true));
  ASSERT_TRUE(clear_history(store(), false));
  EXPECT_EQ(query(db(), "SELECT id FROM events"), kept);
  // The content of a cleared entry goes with it, so one row is left for the kept favourite.
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM contents"), 1);
  ASSERT_TRUE(clear_history(store(), true));
  EXPECT_EQ(query(db(), "SELECT COUNT(*)+1 FROM events"), 1);
  EXPECT_EQ(query(db(), "SELECT COUNT(*)+1 FROM contents"), 1);
  EXPECT_EQ(query(db(), "SELECT COUNT(*)+1 FROM history_order"), 1);
}

}  // namespace
