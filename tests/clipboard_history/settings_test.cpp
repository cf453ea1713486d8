/*
 * Checks how JSON becomes clipboard settings, queries and collection names, and how settings are
 * written as stored text and read back. Most cases go through read, which parses the JSON and
 * passes the value to payload::from_value; the outcome is a value or an error whose text is
 * compared whole. That conversion judges shape and type, while validate_clipboard_settings judges
 * limits and application names and is tested directly on structs. Stored text has its own pair of
 * functions, write_settings_text and read_settings_text. The tests share no state.
 */
#include "clipboard_history/settings.h"

#include <gtest/gtest.h>

#include "clipboard_history/record_readers.h"
#include "clipboard_history/record_writers.h"
#include "clipboard_history/settings_json.h"

namespace {

using namespace clipboard_history;
using payload::Json;

// T cannot be deduced from the argument, so each call names it, as in read<Settings>("{}"). The
// text must be well-formed JSON: the refusals tested through here concern the parsed value, not
// the syntax.
template <class T>
base::Result<T> read(std::string_view json) {
  return payload::from_value<T>(Json::parse(json));
}

TEST(ClipboardSettings, ReadingFromARequestValue) {
  auto empty = read<Settings>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Settings{});
  // A request of {} yields the defaults unchanged, so the defaults must pass validation
  // themselves.
  EXPECT_TRUE(validate_clipboard_settings(*empty));
  EXPECT_EQ(empty->retention_days, 7u);
  EXPECT_EQ(empty->max_records, 2000u);
  EXPECT_EQ(empty->max_megabytes, 256u);

  // An array fills the fields by position and the fields past its end keep their defaults, so
  // [false] changes only text, the first one.
  auto only_false = read<Settings>("[false]");
  ASSERT_TRUE(only_false);
  Settings text_off;
  text_off.text = false;
  EXPECT_EQ(*only_false, text_off);

  auto partial = read<Settings>(R"({"maxRecords":100,"excludedApps":["A.EXE"]})");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->max_records, 100u);
  EXPECT_EQ(partial->retention_days, 7u);
  // Reading keeps the capitals of an application name as they were sent.
  EXPECT_EQ(partial->excluded_apps, std::vector<std::string>{"A.EXE"});

  struct Refusal {
    const char* json;
    const char* message;
  };
  // 4294967296 is 2^32, one more than a u32 can hold. Field names match by case, so Text is
  // unknown although text exists. The array of nine has one element more than there are fields.
  // Because the unknown-field message lists the names in order, a new or renamed field changes the
  // expected text.
  const Refusal refusals[] = {
      {R"({"retentionDays":7.5})", "invalid type: floating point `7.5`, expected u32"},
      {R"({"retentionDays":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"retentionDays":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"text":null})", "invalid type: null, expected a boolean"},
      {R"({"Text":true})",
       "unknown field `Text`, expected one of `text`, `images`, `files`, `resumeOnLaunch`, `retentionDays`, "
       "`maxRecords`, `maxMegabytes`, `excludedApps`"},
      {"[true,true,true,false,7,2000,256,[],1]", "invalid length 9, expected 8 elements in sequence"},
      {R"({"excludedApps":"a.exe"})", "invalid type: string \"a.exe\", expected a sequence"},
      {"3", "invalid type: integer `3`, expected struct Settings"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.json);
    auto settings = read<Settings>(r.json);
    // Stops the test when a case is accepted, because the next line reads error(), which needs a
    // refusal.
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error(), r.message);
  }
}

TEST(ClipboardSettings, Ranges) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(Settings&);
    bool valid;
  };
  // Limits are tested on both sides: 1 to 365 days, 100 to 10000 records, 32 to 2048 megabytes and
  // at most 100 applications. The C1 case holds U+0085, which takes two bytes in UTF-8, so a check
  // of single bytes below 0x20 would not find it.
  const Case cases[] = {
      {"retention 0", [](Settings& s) { s.retention_days = 0; }, false},
      {"retention 1", [](Settings& s) { s.retention_days = 1; }, true},
      {"retention 365", [](Settings& s) { s.retention_days = 365; }, true},
      {"retention 366", [](Settings& s) { s.retention_days = 366; }, false},
      {"records 99", [](Settings& s) { s.max_records = 99; }, false},
      {"records 100", [](Settings& s) { s.max_records = 100; }, true},
      {"records 10000", [](Settings& s) { s.max_records = 10000; }, true},
      {"records 10001", [](Settings& s) { s.max_records = 10001; }, false},
      {"megabytes 31", [](Settings& s) { s.max_megabytes = 31; }, false},
      {"megabytes 32", [](Settings& s) { s.max_megabytes = 32; }, true},
      {"megabytes 2048", [](Settings& s) { s.max_megabytes = 2048; }, true},
      {"megabytes 2049", [](Settings& s) { s.max_megabytes = 2049; }, false},
      {"100 apps", [](Settings& s) { s.excluded_apps.assign(100, "a.exe"); }, true},
      {"101 apps", [](Settings& s) { s.excluded_apps.assign(101, "a.exe"); }, false},
      {"128 ASCII bytes", [](Settings& s) { s.excluded_apps = {std::string(128, 'a')}; }, true},
      {"43 euro signs",
       [](Settings& s) {
         // A euro sign is three bytes in UTF-8, so 43 of them make 129 bytes, one more than the
         // 128 that pass above. The limit therefore counts bytes, not characters.
         std::string name;
         for (int i = 0; i < 43; ++i) name += "\xe2\x82\xac";
         s.excluded_apps = {name};
       },
       false},
      {"slash", [](Settings& s) { s.excluded_apps = {"bin/app"}; }, false},
      {"backslash", [](Settings& s) { s.excluded_apps = {"C:\\app.exe"}; }, false},
      {"tab", [](Settings& s) { s.excluded_apps = {"a\tb"}; }, false},
      {"C1 control", [](Settings& s) { s.excluded_apps = {"a\xc2\x85"}; }, false},
      {"empty entry", [](Settings& s) { s.excluded_apps = {""}; }, true},
      {"capitals", [](Settings& s) { s.excluded_apps = {"NOTEPAD.EXE"}; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh defaults for each case, so that only the field changed by the case can make it
    // invalid.
    Settings settings;
    c.change(settings);
    auto valid = validate_clipboard_settings(settings);
    EXPECT_EQ(valid.has_value(), c.valid);
    // The same code is expected whichever field is at fault; the caller does not learn which one
    // it was.
    if (!valid) {
      EXPECT_EQ(valid.error(), "clipboard:invalid-settings");
    }
  }
}

TEST(ClipboardSettings, StoredText) {
  Settings settings;
  settings.resume_on_launch = true;
  // The quotation mark inside the second name tests escaping: a"b must be stored as a\"b and come
  // back unchanged.
  settings.excluded_apps = {"Kate", "a\"b"};
  const os::SecretBytes text = write_settings_text(settings);
  // The whole text is compared, which fixes the field order and the absence of spaces between
  // tokens.
  EXPECT_EQ(text.view(),
            R"({"text":true,"images":true,"files":true,"resumeOnLaunch":true,"retentionDays":7,"maxRecords":2000,)"
            R"("maxMegabytes":256,"excludedApps":["Kate","a\"b"]})");
  EXPECT_EQ(read_settings_text(text.view()), settings);
  // The stored text follows the same closed rules, duplicates refused too.
  EXPECT_EQ(read_settings_text(R"({"maxRecords":100})")->max_records, 100u);
  EXPECT_FALSE(read_settings_text(R"({"text":true,"extra":1})"));
  EXPECT_FALSE(read_settings_text(R"({"text":true,"text":false})"));
  // A second JSON value after the first makes the text invalid; it is not ignored.
  EXPECT_FALSE(read_settings_text(R"({"text":true} {})"));
}

TEST(ClipboardQueries, Reading) {
  auto empty = read<Query>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Query{});
  // The field from accepts null and stays unset, whereas null for favorites is refused below.
  auto null_from = read<Query>(R"({"from":null,"limit":51,"kind":"images","ordered":true})");
  ASSERT_TRUE(null_from);
  EXPECT_FALSE(null_from->from);
  EXPECT_EQ(null_from->limit, 51u);
  EXPECT_EQ(null_from->kind, "images");
  // By position the values are search, kind, favorites, from and to, so 1 lands in from and 2 in
  // to.
  auto positional = read<Query>(R"(["x","text",true,1,2])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->to, 2);
  EXPECT_TRUE(positional->favorites);

  struct Refusal {
    const char* json;
    const char* message;
  };
  const Refusal query_refusals[] = {
      {R"({"limit":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"favorites":null})", "invalid type: null, expected a boolean"},
      {R"({"page":1})",
       "unknown field `page`, expected one of `search`, `kind`, `favorites`, `from`, `to`, `before`, `snapshot`, "
       "`limit`, `ordered`"},
      {R"({"before":"5"})", "invalid type: string \"5\", expected i64"},
  };
  for (const Refusal& r : query_refusals) {
    auto query = read<Query>(r.json);
    ASSERT_FALSE(query) << r.json;
    EXPECT_EQ(query.error(), r.message);
  }
  auto phrase = read<PhraseQuery>(R"({"search":"s","before":3})");
  ASSERT_TRUE(phrase);
  // The outer parentheses keep the comma between the braces from splitting the macro's arguments.
  EXPECT_EQ(*phrase, (PhraseQuery{"s", 3}));
  auto after = read<PhraseQuery>(R"({"after":1})");
  ASSERT_FALSE(after);
  // With only two fields the message joins the names with "or" instead of listing them after "one
  // of".
  EXPECT_EQ(after.error(), "unknown field `after`, expected `search` or `before`");
  auto surplus = read<PhraseQuery>(R"(["s",1,2])");
  ASSERT_FALSE(surplus);
  EXPECT_EQ(surplus.error(), "invalid length 3, expected 2 elements in sequence");
}

TEST(ClipboardQueries, Collection) {
  struct Case {
    const char* json;
    std::optional<Collection> collection;
    const char* message;
  };
  // A collection is given as its bare name or as an object with that name as its single key and
  // null or {} as the value. No key, two keys, or a value such as 1 is refused.
  const Case cases[] = {
      {R"("history")", Collection::History, ""},
      {R"({"phrases":null})", Collection::Phrases, ""},
      {R"({"phrases":{}})", Collection::Phrases, ""},
      {R"("History")", std::nullopt, "unknown variant `History`, expected `history` or `phrases`"},
      {"{}", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"({"history":null,"phrases":null})", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"({"phrases":1})", std::nullopt, "invalid type: integer `1`, expected unit"},
      {"0", std::nullopt, "invalid type: integer `0`, expected string or map"},
      {"null", std::nullopt, "invalid type: null, expected string or map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto collection = read<Collection>(c.json);
    // Both sides must agree before the branch below, which reads the value or the error depending
    // on the outcome.
    ASSERT_EQ(collection.has_value(), c.collection.has_value());
    if (collection)
      EXPECT_EQ(*collection, *c.collection);
    else
      EXPECT_EQ(collection.error(), c.message);
  }
}

}  // namespace
