/*
 * Checks how a captured clipboard content is stored, sealed and counted, and how settings and the
 * recording state are kept. An insert writes a content row found by its keyed hash, an event row
 * that refers to it, and an order row; the same content captured again adds only the last two.
 * Values are sealed with the profile's history key and bound by associated data to the place where
 * they belong. The tests look straight into the tables and let openssl, Python and date compute
 * the expected values independently.
 */
#include "clipboard_history/capture_storage.h"

#include <gtest/gtest.h>

#include "clipboard_history/clock.h"
#include "clipboard_history/errors.h"
#include "clipboard_history/history_limits.h"
#include "clipboard_history/record_writers.h"
#include "clipboard_history/sealed_value.h"
#include "clipboard_history/settings_storage.h"
#include "image_codec/png.h"
#include "store_support.h"
#include "support/secret_release.h"

namespace {

using namespace clipboard_history;
using clipboard_test::Bytes;
using clipboard_test::query;
using clipboard_test::query_blob;

// Adds an insert with defaults to the store fixture, so that a test names only the arguments it
// cares about. The offset is 60 minutes throughout, which the first test looks for in the event
// rows.
class CaptureStorage : public clipboard_test::StoreTest {
 protected:
  base::Result<std::int64_t> insert(const Content& content, std::int64_t at = 1'700'000'000'000,
                                    const Settings& settings = Settings{}, Provenance source = Provenance{"kate"}) {
    return insert_clipboard_record(store(), content, source, at, 60, settings);
  }
};

Image small_image() {
  auto image = image_codec::make_image(4, 3, image_codec::ColorType::Rgba, 8);
  auto png = image_codec::encode_png(image, image_codec::PngCompression::Fast);
  return Image{*png, 4, 3};
}

TEST_F(CaptureStorage, TheSameTextTwiceIsOneContentAndTwoEntries) {
  const Text text{"ab\nc", false};
  auto first = insert(text, 1000, Settings{}, Provenance{"kate"});
  ASSERT_TRUE(first) << first.error();
  // The sealed bytes are kept for comparison after the second insert. Sealing the same text again
  // under a new nonce would change them, so equal bytes show that the row was left alone.
  const Bytes body = query_blob(db(), "SELECT body FROM contents");
  const Bytes summary = query_blob(db(), "SELECT summary FROM contents");
  // The second capture has no known source, which must not make it a different content.
  auto second = insert(text, 2000, Settings{}, Provenance{std::nullopt});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*second, 2);

  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM contents"), 1);
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM events"), 2);
  EXPECT_EQ(clipboard_test::query_ids(db(), "SELECT rank FROM history_order ORDER BY id"),
            (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(clipboard_test::query_ids(db(), "SELECT captured_at FROM events ORDER BY id"),
            (std::vector<std::int64_t>{1000, 2000}));
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM events WHERE kind='text' AND offset_minutes=60"), 2);
  // Nothing of the content was sealed again.
  EXPECT_EQ(query_blob(db(), "SELECT body FROM contents"), body);
  EXPECT_EQ(query_blob(db(), "SELECT summary FROM contents"), summary);

  // The hash is an HMAC-SHA256 under the history key over the content's JSON form. In the raw
  // string the \\n stays a backslash and an n, which is how JSON writes the line feed.
  const auto key = profile_.history_key();
  const auto hmac = clipboard_test::run_tool(
      "openssl", {"dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + clipboard_test::hex(key)},
      R"({"kind":"text","text":"ab\nc","rich":false})");
  ASSERT_EQ(hmac.code, 0) << hmac.err;
  auto hash = db().prepare("SELECT hash FROM contents");
  ASSERT_TRUE(hash && *hash->step());
  // openssl prints a label, a space, the digest and a line feed. Cutting after the last space
  // keeps that line feed, so one is added to the stored hash as well.
  EXPECT_EQ(hash->column_text(0) + "\n", hmac.out.substr(hmac.out.rfind(' ') + 1));
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM events WHERE hash=(SELECT hash FROM contents)"), 2);
}

// Encrypted columns are opened by Python's AES-GCM rather than by the code that sealed them, so
// the layout of nonce, ciphertext and tag is checked from outside.
TEST_F(CaptureStorage, SealedColumnsOpenInAnIndependentAesGcm) {
  Settings settings;
  settings.excluded_apps = {"gimp"};
  ASSERT_TRUE(save_clipboard_settings(store(), settings));
  const Content contents[] = {Text{"caf\xc3\xa9", true}, small_image(), Files{{"/tmp/a b", "/"}}};
  for (const Content& content : contents) ASSERT_TRUE(insert(content));
  // The note is sealed for event 2, the image, and must go into the row with that id, because the
  // id is part of its associated data.
  auto note = seal_note(store().key(), "a note", note_associated_data(2));
  ASSERT_TRUE(note);
  auto put = db().prepare("INSERT INTO event_notes VALUES(2, ?1)");
  ASSERT_TRUE(put && put->bind_blob(1, *note) && put->run());

  // Each column as (sealed value, associated data, the plaintext we expect).
  struct Column {
    Bytes sealed;
    std::string data;
    std::string plain;
  };
  std::vector<Column> columns;
  // Ordering by event id gives the rows in the order of the inserts, so the loop below can pair
  // each row with its content.
  auto rows = db().prepare("SELECT c.hash, c.body, c.summary, e.source FROM events e JOIN contents c ON c.hash=e.hash "
                           "ORDER BY e.id");
  ASSERT_TRUE(rows);
  for (const Content& content : contents) {
    ASSERT_TRUE(*rows->step());
    const std::string hash = rows->column_text(0);
    // The bytes are copied because SQLite's column memory lasts only until the next step.
    const auto blob = [&](int i) { return Bytes(rows->column_blob(i).begin(), rows->column_blob(i).end()); };
    // Body and summary are bound to the hash of their own row, while a source is bound to the
    // fixed label \"source\".
    columns.push_back({blob(1), hash, std::string(write_content_text(content).view())});
    columns.push_back({blob(2), hash, std::string(write_summary_text(*summarize_clipboard_content(content)).view())});
    columns.push_back({blob(3), "source", R"({"source":"kate"})"});
  }
  columns.push_back({query_blob(db(), "SELECT value FROM config"), "settings",
                     std::string(write_settings_text(settings).view())});
  columns.push_back({query_blob(db(), "SELECT body FROM event_notes WHERE id=2"), "note:2", R"("a note")"});

  const auto key = profile_.history_key();
  // The script reads one pair of hex fields per line, sealed value and associated data, and splits
  // at the space, so neither may be empty. Decryption raises an exception if the tag does not
  // match, which shows as a non-zero exit code.
  const std::string script =
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "key = AESGCM(bytes.fromhex(sys.argv[1]))\n"
      "for line in sys.stdin:\n"
      "    value, aad = (bytes.fromhex(a) for a in line.split())\n"
      "    print(key.decrypt(value[:12], value[12:], aad).hex())\n";
  std::string input;
  for (const Column& column : columns) {
    // Sealing adds a 12-byte nonce in front and a 16-byte tag behind: 12 + 16 = 28.
    EXPECT_EQ(column.sealed.size(), column.plain.size() + 28) << column.data;
    input += clipboard_test::hex(column.sealed) + " " + clipboard_test::hex(clipboard_test::bytes_of(column.data)) + "\n";
  }
  const auto ran = clipboard_test::run_tool("/usr/bin/python3", {"-c", script, clipboard_test::hex(key)}, input);
  ASSERT_EQ(ran.code, 0) << ran.err;
  std::string expected;
  for (const Column& column : columns) expected += clipboard_test::hex(clipboard_test::bytes_of(column.plain)) + "\n";
  EXPECT_EQ(ran.out, expected);
}

// All values share one key, so it is the associated data that keeps a value from being accepted in
// another row or column.
TEST_F(CaptureStorage, ValuesMovedToAnotherRowDoNotOpen) {
  ASSERT_TRUE(insert(Text{"first", false}));
  ASSERT_TRUE(insert(Text{"second", false}));
  ASSERT_TRUE(save_clipboard_settings(store(), Settings{}));
  auto rows = db().prepare("SELECT hash, summary FROM contents ORDER BY rowid");
  ASSERT_TRUE(rows && *rows->step());
  // The summary has to be copied before the next step moves the statement to the second row.
  const Bytes first_summary(rows->column_blob(1).begin(), rows->column_blob(1).end());
  ASSERT_TRUE(*rows->step());
  const std::string second_hash = rows->column_text(0);
  // Key and bytes are intact here; only the hash of the other row makes the opening fail.
  EXPECT_EQ(open_stored_value(store().key(), first_summary, second_hash).error(), "clipboard:record-damaged");

  auto note = seal_note(store().key(), "n", note_associated_data(1));
  ASSERT_TRUE(note);
  EXPECT_TRUE(open_stored_value(store().key(), *note, "note:1"));
  EXPECT_EQ(open_stored_value(store().key(), *note, "note:2").error(), "clipboard:record-damaged");
  const Bytes settings = query_blob(db(), "SELECT value FROM config");
  // The settings value is opened as if it were a source: right key, wrong label, same error as for
  // a damaged record.
  EXPECT_EQ(open_stored_value(store().key(), settings, kSourceData).error(), "clipboard:record-damaged");
}

TEST_F(CaptureStorage, AFailedInsertLeavesNothing) {
  Settings tiny;
  tiny.max_megabytes = 1;  // below the valid range, to reach the size check
  struct Case {
    const char* name;
    Content content;
    Settings settings;
    const char* error;
  };
  // A relative path is refused with the too-large error, not with one of its own. The long text is
  // exactly kMaxTextBytes, so it is the budget of one megabyte that it exceeds.
  const Case cases[] = {
      {"relative path", Files{{"a.txt"}}, Settings{}, "clipboard:too-large"},
      {"not a PNG", Image{clipboard_test::bytes_of("nope"), 1, 1}, Settings{}, "clipboard:image-invalid"},
      {"bigger than the budget alone", Text{std::string(kMaxTextBytes, 'x'), false}, tiny, "clipboard:too-large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = insert(c.content, 1, c.settings);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), c.error);
    // The counts of the three tables are added, so zero means that none of them kept a row.
    EXPECT_EQ(query(db(), "SELECT (SELECT COUNT(*) FROM contents)+(SELECT COUNT(*) FROM events)+"
                          "(SELECT COUNT(*) FROM history_order)"),
              0);
    // The latest id stays 0 as well, so a failed insert uses up no event id.
    EXPECT_EQ(*latest_event_id(store()), 0);
  }
}

TEST_F(CaptureStorage, PlainTextsAreZeroedWhenReleased) {
  // The recorder must exist before the first insert, since it has to see the secrets as they are
  // released.
  test_support::SecretRecorder recorder;
  ASSERT_TRUE(insert(Text{"correct horse battery", false}, 1, Settings{}, Provenance{"keepassxc"}));
  ASSERT_TRUE(insert(Text{"correct horse battery", false}, 2, Settings{}, Provenance{"keepassxc"}));
  ASSERT_TRUE(save_clipboard_settings(store(), Settings{}));
  ASSERT_TRUE(load_clipboard_settings(store()));
  // Two inserts release the text at least twice. The checks use lower bounds because further
  // copies on the way may be released too.
  EXPECT_GE(recorder.released_holding("correct horse battery"), 2);
  EXPECT_GE(recorder.released_holding("keepassxc"), 2);
  // One release comes from saving the settings and one from loading them.
  EXPECT_GE(recorder.released_holding("\"maxRecords\":2000"), 2);
  EXPECT_TRUE(recorder.all_zeroed());
}

TEST_F(CaptureStorage, CountsAndTheLatestId) {
  EXPECT_EQ(*latest_event_id(store()), 0);
  for (std::int64_t at : {100, 200, 300}) ASSERT_TRUE(insert(Text{"t" + std::to_string(at), false}, at));
  // The start time is inclusive: of 100, 200 and 300, the events at 200 and 300 count, which gives
  // 2.
  auto counts = count_history_events(store(), 200);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->total, 3u);
  EXPECT_EQ(counts->since, 2u);
  EXPECT_EQ(counts->bytes, *history_size_bytes(store()));
  // The size is the sum of the sealed columns plus 128 bytes for each of the three records, here
  // 384.
  EXPECT_EQ(counts->bytes,
            query(db(), "SELECT (SELECT SUM(length(body)+length(summary)) FROM contents)+"
                        "(SELECT SUM(length(source)) FROM events)") + 3 * 128);
  ASSERT_TRUE(db().execute("DELETE FROM events"));
  // The id outlives the deleted events, so it cannot come from the rows that remain. A caller may
  // rely on it not going back.
  EXPECT_EQ(*latest_event_id(store()), 3);
  EXPECT_EQ(count_history_events(store(), 0)->total, 0u);
}

TEST_F(CaptureStorage, SettingsRoundTripAndDamage) {
  // Nothing has been saved yet, and loading answers the defaults instead of an error.
  auto defaults = load_clipboard_settings(store());
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, Settings{});

  Settings changed;
  changed.images = false;
  changed.max_records = 100;
  // The names must come back as they were saved, with their case and even the empty one.
  changed.excluded_apps = {"Kate.exe", ""};
  ASSERT_TRUE(save_clipboard_settings(store(), changed));
  EXPECT_EQ(*load_clipboard_settings(store()), changed);

  Settings invalid = changed;
  invalid.retention_days = 0;
  EXPECT_EQ(save_clipboard_settings(store(), invalid).error(), "clipboard:invalid-settings");
  // A refused save leaves the previous settings in place.
  EXPECT_EQ(*load_clipboard_settings(store()), changed);

  // Seals any text correctly under the settings label, so that a load gets past decryption and
  // fails on what the text says.
  const auto store_text = [&](std::string_view text) {
    auto sealed = seal_value(store().key(), os::SecretBytes(text), kSettingsData);
    ASSERT_TRUE(sealed);
    auto put = db().prepare("UPDATE config SET value=?1 WHERE id=1");
    ASSERT_TRUE(put && put->bind_blob(1, *sealed) && put->run());
  };
  struct Case {
    const char* text;
    const char* error;
  };
  // An unknown field or a fraction where a whole number belongs counts as damage. 400 days is
  // well-formed but out of range, so it gives the settings error instead.
  const Case cases[] = {
      {R"({"text":true,"images":true,"files":true,"resumeOnLaunch":false,"retentionDays":7,"maxRecords":2000,)"
       R"("maxMegabytes":256,"excludedApps":[],"theme":"dark"})",
       "clipboard:record-damaged"},
      {R"({"retentionDays":7.5})", "clipboard:record-damaged"},
      {R"({"retentionDays":400})", "clipboard:invalid-settings"},
  };
  for (const Case& c : cases) {
    store_text(c.text);
    auto loaded = load_clipboard_settings(store());
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_EQ(loaded.error(), c.error);
  }
  // 27 bytes are one fewer than nonce and tag take together, so this cannot be a sealed value at
  // all.
  ASSERT_TRUE(db().execute("UPDATE config SET value=zeroblob(27)"));
  EXPECT_EQ(load_clipboard_settings(store()).error(), "clipboard:record-damaged");
}

TEST_F(CaptureStorage, RecordingStateGoesToTheSettingsAndTheResumeFile) {
  Settings settings;
  settings.max_records = 500;
  // Going from true to false shows that the second save overwrites the first, and leaves \"false\"
  // in the file for the last check.
  for (bool recording : {true, false}) {
    auto saved = save_recording_state(store(), settings, recording);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->resume_on_launch, recording);
    EXPECT_EQ(saved->max_records, 500u);
    EXPECT_EQ(load_clipboard_settings(store())->resume_on_launch, recording);
    EXPECT_EQ(test_support::read_text(profile_.file(kResumeFileName)), recording ? "true" : "false");
  }
  Settings invalid;
  invalid.max_records = 1;
  EXPECT_EQ(save_recording_state(store(), invalid, true).error(), "clipboard:invalid-settings");
  // Recording was to be true here. The file still says \"false\", so invalid settings must be
  // refused without touching it.
  EXPECT_EQ(test_support::read_text(profile_.file(kResumeFileName)), "false");
}

TEST(ClipboardClock, LocalOffsetAsDateReportsIt) {
  // Around both sides of a summer-time change where the zone has one.
  for (std::int64_t seconds : {0LL, 1'700'000'000LL, 1'719'000'000LL, -86'400LL}) {
    const auto ran = clipboard_test::run_tool("date", {"-d", "@" + std::to_string(seconds), "+%z"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    // The sign is taken separately because it applies to the minutes too: -0330 is -(3 * 60 + 30)
    // = -210.
    const int sign = ran.out[0] == '-' ? -1 : 1;
    const int minutes = sign * (std::stoi(ran.out.substr(1, 2)) * 60 + std::stoi(ran.out.substr(3, 2)));
    // The extra 999 milliseconds lie within the same second and must not change the offset.
    EXPECT_EQ(local_offset_minutes(seconds * 1000 + 999), minutes) << seconds;
  }
}

}  // namespace
