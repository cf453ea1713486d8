/*
 * Pins the JSON that the payload builders produce from plain structs, mostly by comparing whole
 * serialized texts, so key order, null handling and default values are fixed along with the data.
 * Values become payload::Json first and reach text through text_of. The last test also goes the
 * other way: stored phrase and note texts are read back, and malformed ones must be refused.
 */
#include "clipboard_history/payloads.h"

#include <gtest/gtest.h>

#include "clipboard_history/record_readers.h"
#include "clipboard_history/record_writers.h"
#include "payload/json.h"
#include "payload/write.h"

namespace {

using namespace clipboard_history;

std::string text_of(const payload::Json& value) {
  std::string out;
  payload::write_value(out, value);
  return out;
}

TEST(ClipboardPayloads, StatusKeysInByteOrderAndNulls) {
  ClipboardStatus status;
  status.captured = 2;
  status.latest_id = 9;
  // The remaining settings keep their defaults, so changing a default such as 2000 records or 7
  // days breaks the expected text below.
  status.settings.excluded_apps = {"x"};
  EXPECT_EQ(text_of(clipboard_status_value(status)),
            R"({"bytes":0,"captured":2,"enabled":false,"failed":0,"lastError":null,"latestId":9,"revision":0,)"
            R"("settings":{"excludedApps":["x"],"files":true,"images":true,"maxMegabytes":256,"maxRecords":2000,)"
            R"("resumeOnLaunch":false,"retentionDays":7,"text":true},"skipped":0,"startedAt":null,"today":0,"total":0})");
}

TEST(ClipboardPayloads, RecordViewsAndDetailForms) {
  ClipboardRecordView view;
  view.id = 4;
  view.captured_at = 1000;
  view.offset_minutes = -300;
  view.kind = "text";
  apply_summary(view, Summary{"ab", 2, std::nullopt, std::nullopt, 2, false, std::nullopt});
  const std::string list =
      R"({"bytes":2,"capturedAt":1000,"count":2,"favorite":false,"height":null,"id":4,"kind":"text","note":"",)"
      R"("offsetMinutes":-300,"preview":"ab","rich":false,"source":null,"thumbnail":null,"usedAt":null,"width":null})";
  EXPECT_EQ(text_of(clipboard_record_view_value(view)), list);

  struct Case {
    Content content;
    const char* text;
    const char* image;
    const char* paths;
  };
  // Each content fills one of text, image and paths; the others are still present, as null or an
  // empty array. The bytes 1, 2, 3 become AQID in base64.
  const Case cases[] = {
      {Text{"ab", false}, R"("ab")", "null", "[]"},
      {Image{{1, 2, 3}, 1, 1}, "null", R"("data:image/png;base64,AQID")", "[]"},
      {Files{{"/a", "/b"}}, "null", "null", R"(["/a","/b"])"},
  };
  for (const Case& c : cases) {
    const payload::Json detail = clipboard_record_detail_value(record_detail(view, c.content));
    EXPECT_EQ(text_of(detail["text"]), c.text);
    EXPECT_EQ(text_of(detail["image"]), c.image);
    EXPECT_EQ(text_of(detail["paths"]), c.paths);
    // The 15 keys of the list form plus text, image and paths.
    EXPECT_EQ(detail.size(), 18u);
    EXPECT_EQ(detail["offsetMinutes"], -300);
  }
}

TEST(ClipboardPayloads, Pages) {
  EXPECT_EQ(text_of(clipboard_history_page_value(ClipboardHistoryPage{})), R"({"items":[],"next":null,"snapshot":0})");
  ClipboardHistoryPage page;
  page.items.resize(2);
  page.next = 7;
  page.snapshot = 12;
  const payload::Json value = clipboard_history_page_value(page);
  EXPECT_EQ(value["items"].size(), 2u);
  EXPECT_EQ(value["items"][1]["note"], "");
  EXPECT_EQ(value["next"], 7);
  PhrasePage phrases;
  phrases.items.push_back(Phrase{1, "t", "x", "", 5, 6});
  EXPECT_EQ(text_of(phrase_page_value(phrases)),
            R"({"items":[{"createdAt":5,"id":1,"note":"","text":"x","title":"t","updatedAt":6}],"next":null})");
}

TEST(ClipboardPayloads, StoredPhraseText) {
  const Phrase phrase{3, "Greeting", "Hello\n", "n", -1, 2};
  const os::SecretBytes text = write_phrase_text(phrase);
  // Stored text keeps its own field order, id first, unlike the sorted keys of the payloads above.
  EXPECT_EQ(text.view(), R"({"id":3,"title":"Greeting","text":"Hello\n","note":"n","createdAt":-1,"updatedAt":2})");
  EXPECT_EQ(read_phrase_text(text.view()), phrase);
  // The reader also takes an array in that same field order and ignores an unknown key, but a
  // missing updatedAt or a repeated id makes it refuse the text.
  EXPECT_EQ(read_phrase_text(R"([3,"Greeting","Hello\n","n",-1,2])"), phrase);
  EXPECT_EQ(read_phrase_text(R"({"id":3,"title":"Greeting","text":"Hello\n","note":"n","createdAt":-1,"updatedAt":2,"x":0})"),
            phrase);
  EXPECT_FALSE(read_phrase_text(R"({"id":3,"title":"Greeting","text":"Hello\n","note":"n","createdAt":-1})"));
  EXPECT_FALSE(read_phrase_text(
      R"({"id":3,"id":3,"title":"Greeting","text":"Hello\n","note":"n","createdAt":-1,"updatedAt":2})"));
  // The quote has to be escaped and the accented letter kept for this round trip to hold.
  EXPECT_EQ(read_note_text(write_note_text("a\u00e9\"").view()), "a\u00e9\"");
  EXPECT_FALSE(read_note_text("3"));
}

}  // namespace
