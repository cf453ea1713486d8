/*
 * Checks the phrase library on the store that StoreTest provides. Phrases go in through
 * save_phrase or from a history entry, and the tests look at them again through list_phrase_page,
 * read_phrase or plain SQL. Texts that differ just in line ends or outer blanks count as one
 * phrase, while order and paging follow a separate order table. Several tests use literal ids,
 * which relies on a store that starts empty and numbers phrases from 1.
 */
#include "clipboard_history/library.h"

#include <gtest/gtest.h>

#include "clipboard_history/errors.h"
#include "clipboard_history/ordering.h"
#include "clipboard_history/sealed_value.h"
#include "queries_support.h"

namespace {

using namespace clipboard_history;
using clipboard_test::query;

// Adds shorthands for saving and listing. tickets_ stays 0 and list passes ticket 0, so the two
// agree in each call here.
class Library : public clipboard_test::StoreTest {
 protected:
  // Without an id this adds a phrase, with one it edits that phrase. A refusal fails the test but
  // returns a blank Phrase, so the test goes on.
  Phrase save(std::string title, std::string text, std::string note = "", std::optional<std::int64_t> id = {}) {
    auto saved = save_phrase(store(), id, title, text, note);
    EXPECT_TRUE(saved) << (saved ? "" : saved.error());
    return saved ? *saved : Phrase{};
  }
  base::Result<PhrasePage> list(PhraseQuery q = {}) { return list_phrase_page(store(), q, tickets_, 0); }
  std::atomic<std::uint64_t> tickets_{0};
};

TEST_F(Library, KeepsATextOnceWhateverItsLineEndsAndBlanks) {
  const Phrase first = save("  Greeting ", "hello\nworld", "n");
  EXPECT_EQ(first.title, "Greeting");
  EXPECT_EQ(first.text, "hello\nworld");
  // CRLF counts as LF and the last line end is dropped, so this is "hello\nworld" again.
  EXPECT_EQ(save_phrase(store(), std::nullopt, "t", "hello\r\nworld\n", "").error(), kPhraseDuplicate);
  // Its own text again, with a new title and note, is an edit.
  const Phrase edited = save("Hi", "hello\nworld", "m", first.id);
  EXPECT_EQ(edited.created_at, first.created_at);
  EXPECT_EQ(read_phrase(store(), first.id)->note, "m");

  // The fingerprint: HMAC over "phrase:" and the normalised text.
  auto expected = keyed_fingerprint(store().key(), clipboard_test::bytes_of("phrase:hello\nworld"));
  EXPECT_EQ(*phrase_fingerprint(store().key(), "\u00a0 hello\r\nworld\r\n"), *expected);
}

TEST_F(Library, RefusesPhrasesOutsideTheLimits) {
  EXPECT_TRUE(save_phrase(store(), std::nullopt, std::string(256, 't'), "a", ""));
  // One case for each rule: title of 257 bytes, blank title, blank text, text of 65537 bytes, note
  // of 4097 bytes, and a zero byte in the text. The explicit length 2 keeps that zero byte in the
  // string.
  const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
      {std::string(257, 't'), "b", ""}, {"   ", "c", ""},  {"t", " \n ", ""},
      {"t", std::string(65537, 'x'), ""}, {"t", "d", std::string(4097, 'n')}, {"t", std::string("e\0", 2), ""}};
  for (const auto& [title, text, note] : refused)
    EXPECT_EQ(save_phrase(store(), std::nullopt, title, text, note).error(), kInvalidPhrase) << title.size();
  // Id 0 can never name a phrase and is invalid; 42 could, but no such phrase exists.
  EXPECT_EQ(save_phrase(store(), 0, "t", "f", "").error(), kInvalidPhrase);
  EXPECT_EQ(save_phrase(store(), 42, "t", "f", "").error(), kNotFound);
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM phrases"), 1);
}

TEST_F(Library, AFullLibraryTakesEditsButNoNewPhrase) {
  // Two thousand commits need not each wait for the disk here.
  ASSERT_TRUE(db().execute("PRAGMA synchronous=OFF"));
  const Phrase one = save("t", "phrase 0");
  // Starts at 1 because "phrase 0" is already in, which makes exactly kMaxPhrases.
  for (int i = 1; i < kMaxPhrases; ++i) save("t", "phrase " + std::to_string(i));
  EXPECT_EQ(save_phrase(store(), std::nullopt, "t", "one too many", "").error(), kPhraseCapacity);
  EXPECT_TRUE(save_phrase(store(), one.id, "t", "phrase 0 edited", ""));
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM phrases"), kMaxPhrases);
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM phrases WHERE length(body)=0"), 0);
}

TEST_F(Library, TakesTextEntriesFromTheHistory) {
  const std::string line(70, 'L');
  const std::int64_t text = clipboard_test::add_text(store(), " \n\t\n  " + line + "  \nsecond");
  auto phrase = save_phrase_from_history(store(), text);
  ASSERT_TRUE(phrase) << phrase.error();
  // The title comes from the first line that is not blank, trimmed and cut from 70 to 60
  // characters; the text keeps its blanks.
  EXPECT_EQ(phrase->title, std::string(60, 'L'));
  EXPECT_EQ(phrase->text, " \n\t\n  " + line + "  \nsecond");
  EXPECT_EQ(phrase_title_from_text("\n\nÄÖÜ title\n"), "ÄÖÜ title");
  const std::int64_t image = clipboard_test::add_entry(store(), clipboard_test::small_image());
  EXPECT_EQ(save_phrase_from_history(store(), image).error(), kPhraseTextOnly);
  EXPECT_EQ(save_phrase_from_history(store(), 999).error(), kNotFound);
  EXPECT_EQ(save_phrase_from_history(store(), text).error(), kPhraseDuplicate);
}

TEST_F(Library, DeletesOnce) {
  const Phrase phrase = save("t", "x");
  ASSERT_TRUE(delete_phrase(store(), phrase.id));
  EXPECT_EQ(delete_phrase(store(), phrase.id).error(), kNotFound);
  EXPECT_EQ(delete_phrase(store(), 0).error(), kInvalidQuery);
  // The phrase's place in the order goes with it.
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM phrase_order"), 0);
}

TEST_F(Library, ListsInOrderBelowTheCursorAndSearchesTitleAndText) {
  for (int i = 0; i < 51; ++i) save("title " + std::to_string(i), "text " + std::to_string(i));
  auto first = list();
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->items.size(), 50u);
  EXPECT_EQ(first->items.front().id, 51);  // the newest on top
  ASSERT_TRUE(first->next);
  // The page holds ids 51 down to 2, and the cursor is the id of its last item. The next page
  // begins below it, with id 1.
  EXPECT_EQ(*first->next, 2);
  PhraseQuery next;
  next.before = first->next;
  auto second = list(next);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->items.size(), 1u);
  EXPECT_EQ(second->items.front().id, 1);
  EXPECT_FALSE(second->next);

  ASSERT_TRUE(reorder_collection(store(), Collection::Phrases, 1, 51, false));
  EXPECT_EQ(list()->items.front().id, 1);

  ASSERT_TRUE(delete_phrase(store(), 2));
  // The cursor still names phrase 2, which is gone, so its place in the order is unknown and the
  // page is refused.
  EXPECT_EQ(list(next).error(), kOrderChanged);
}

TEST_F(Library, SearchFindsTitlesAndTextsButNotNotes) {
  const Phrase word = save("the Meeting", "agenda");
  save("other", "body", "meeting in the note");
  PhraseQuery q;
  // Outer blanks and case do not count in a search.
  q.search = "  MEETING ";
  auto page = list(q);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items.front().id, word.id);
  q.search = std::string(513, 'a');
  EXPECT_EQ(list(q).error(), kInvalidQuery);
}

TEST_F(Library, ListsCutTextsAndNotesButDetailsDoNot) {
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "é";
  const Phrase phrase = save("t", long_text, long_text);
  auto page = list();
  ASSERT_TRUE(page);
  std::string cut;
  // The cut is at 240 characters, not bytes: "é" takes two bytes in UTF-8, so 480 of 600 bytes
  // remain and no character is split.
  for (int i = 0; i < 240; ++i) cut += "é";
  EXPECT_EQ(page->items.front().text, cut);
  EXPECT_EQ(page->items.front().note, cut);
  EXPECT_EQ(read_phrase(store(), phrase.id)->text, long_text);
}

TEST_F(Library, ADamagedPhraseIsLeftOutOfLists) {
  save("a", "first");
  const Phrase damaged = save("b", "second");
  // Two bytes written past the library cannot be opened as a sealed body. The list skips such a
  // row, while reading it by id reports the damage.
  ASSERT_TRUE(db().execute("UPDATE phrases SET body=X'0011' WHERE id=" + std::to_string(damaged.id)));
  auto page = list();
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(read_phrase(store(), damaged.id).error(), kRecordDamaged);
}

}  // namespace
