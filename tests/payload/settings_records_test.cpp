/*
 * Checks how JSON values become request and settings records, and how a search path is matched to
 * a root folder. The reader tests first take accepted input, as an object with named fields or as
 * an array read by position, and then run rejected input through value_error to compare the exact
 * message. The records differ in strictness: some ignore unknown keys, the search query refuses
 * them, and defaults exist for some fields but not for others. The message texts are part of what
 * is checked, so rewording one in a reader breaks these tests.
 */
#include <gtest/gtest.h>

#include "payload/command_args.h"
#include "payload/file_search_query.h"
#include "payload/file_tool_records.h"
#include "payload/folder_rule.h"
#include "payload/screenshot_preferences.h"
#include "records_support.h"

namespace {

using namespace records_test;
using payload::file_search::Query;
using payload::file_search::Sort;

TEST(FileToolRecords, Readers) {
  // The unknown key `extra` is ignored here, whereas the search query below rejects unknown keys.
  auto entry = payload::read_rename_entry(parse(R"({"path":"/a/b.txt","new_name":"c.txt","extra":{}})"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->new_name, "c.txt");
  EXPECT_EQ(payload::read_rename_entry(parse(R"(["/a/b.txt","c.txt"])"))->path, "/a/b.txt");
  // Because unknown keys are ignored, a misspelt `newName` shows up as the absence of `new_name`.
  EXPECT_EQ(value_error<payload::batch_rename::Entry>(R"({"path":"/a","newName":"b"})"), "missing field `new_name`");

  auto removal = payload::read_duplicate_removal(parse(R"({"group_id":"g","keep_path":"k","paths":[]})"));
  ASSERT_TRUE(removal);
  EXPECT_TRUE(removal->paths.empty());
  // In array form the third position holds the nested path list.
  EXPECT_EQ(payload::read_duplicate_removal(parse(R"(["g","k",["x","y"]])"))->paths.size(), 2u);
  // List elements are type-checked one by one: "a" passes and the integer after it fails the whole
  // read.
  EXPECT_EQ(value_error<payload::DuplicateRemoval>(R"({"group_id":"g","keep_path":"k","paths":["a",1]})"),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(value_error<payload::DuplicateRemoval>(R"({"groupId":"g","keep_path":"k","paths":[]})"),
            "missing field `group_id`");

  auto asset = payload::read_markdown_bundle_asset(parse(R"({"fileName":"a.png","bytes":[104,105]})"));
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->bytes, (std::vector<std::uint8_t>{'h', 'i'}));
  // An integer outside 0 to 255 has the right type but an invalid value, while 1.5 already fails
  // on its type. A string is refused rather than decoded into bytes.
  const Case asset_cases[] = {
      {R"({"fileName":"a","bytes":"aGk="})", "invalid type: string \"aGk=\", expected a sequence"},
      {R"({"fileName":"a","bytes":[256]})", "invalid value: integer `256`, expected u8"},
      {R"({"fileName":"a","bytes":[-1]})", "invalid value: integer `-1`, expected u8"},
      {R"({"fileName":"a","bytes":[1.5]})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"bytes":[]})", "missing field `fileName`"},
  };
  for (const auto& c : asset_cases) EXPECT_EQ(value_error<payload::MarkdownBundleAsset>(c.input), c.expected) << c.input;
}

TEST(FileSearchQuery, Reader) {
  auto empty = payload::file_search::read_query(parse("{}"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  EXPECT_EQ(empty->sort, Sort::Relevance);
  // An empty array is accepted just like an empty object; positions that are not supplied take
  // their defaults.
  EXPECT_EQ(payload::file_search::read_query(parse("[]"))->sort, Sort::Relevance);
  EXPECT_EQ(payload::file_search::read_query(parse(R"(["a","b"])"))->extension, "b");
  // A sort can also be given as a map whose single key is the variant name, with null as its
  // content.
  EXPECT_EQ(payload::file_search::read_query(parse(R"({"sort":{"newest":null}})"))->sort, Sort::Newest);
  EXPECT_EQ(payload::file_search::read_query(parse(R"({"sort":"smallest","text":"x"})"))->sort, Sort::Smallest);
  // A repeated key in an already parsed value resolves to the last one. The text readers further
  // down report the repetition instead.
  EXPECT_EQ(payload::file_search::read_query(parse(R"({"text":"a","text":"b"})"))->text, "b");
  // The first offending key decides the message. In the first two rows written order and byte
  // order agree (`Zeta` before `text`, `text` before `zeta`), so both orders give the same result.
  // The array row has four elements for three fields, and the extra one is refused although the
  // first three are valid.
  const Case cases[] = {
      {R"({"Zeta":1,"text":null})", "unknown field `Zeta`, expected one of `text`, `extension`, `sort`"},
      {R"({"text":null,"zeta":1})", "invalid type: null, expected a string"},
      {R"({"text":"a","Text":"b"})", "unknown field `Text`, expected one of `text`, `extension`, `sort`"},
      {R"({"extension":null})", "invalid type: null, expected a string"},
      {R"({"sort":null})", "invalid type: null, expected string or map"},
      {R"({"sort":"Newest"})",
       "unknown variant `Newest`, expected one of `relevance`, `name-asc`, `name-desc`, `newest`, `oldest`, "
       "`largest`, `smallest`"},
      {R"(["a","b","relevance",1])", "invalid length 4, expected fewer elements in array"},
      {"1", "invalid type: integer `1`, expected struct Query"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Query>(c.input), c.expected) << c.input;
  EXPECT_EQ(payload::file_search::parse_sort_name("name-desc").value(), Sort::NameDesc);
  // Names are matched exactly: the leading space is not trimmed and is repeated in the message.
  EXPECT_EQ(payload::file_search::parse_sort_name(" newest").error(),
            "unknown variant ` newest`, expected one of `relevance`, `name-asc`, `name-desc`, `newest`, `oldest`, "
            "`largest`, `smallest`");
}

TEST(FileSearchQuery, ResolveServicePath) {
  using payload::file_search::resolve_service_path;
  // The result is an index into this list, picking the longest root that contains the path. For
  // "/data/docs/a.txt" both 0 and 1 contain it, and 1 wins as the longer.
  const std::vector<std::filesystem::path> roots{"/data", "/data/docs", "/srv/", "/srv"};
  EXPECT_EQ(resolve_service_path("/data/docs/a.txt", roots), 1u);
  EXPECT_EQ(resolve_service_path("/data/b.txt", roots), 0u);
  // Containment goes by whole path components, so sharing the leading characters "/data" is not
  // enough.
  EXPECT_EQ(resolve_service_path("/database/x.txt", roots), std::nullopt);
  EXPECT_EQ(resolve_service_path("/data", roots), 0u);
  // Doubled and trailing slashes in the path do not stop it from matching its root.
  EXPECT_EQ(resolve_service_path("/data//docs/", roots), 1u);
  EXPECT_EQ(resolve_service_path("/Data/x", roots), std::nullopt);  // names compare exactly
  // "/srv/" is longer than "/srv"; both contain the path.
  EXPECT_EQ(resolve_service_path("/srv/x", roots), 2u);
  EXPECT_EQ(resolve_service_path("/a/b/c", std::vector<std::filesystem::path>{"/a/b", "/a/c"}), 0u);
  // "/a/bb" does not contain the path. "/a/b/" and "/a//b" both do and are both five characters
  // long, and on such a tie the later index wins.
  EXPECT_EQ(resolve_service_path("/a/b/c", std::vector<std::filesystem::path>{"/a/bb", "/a/b/", "/a//b"}), 2u);
  EXPECT_EQ(resolve_service_path("/x", std::vector<std::filesystem::path>{}), std::nullopt);
}

TEST(ScreenshotPreferences, Reader) {
  using payload::screenshot::Preferences;
  auto empty = payload::screenshot::read_preferences(parse("{}"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->shortcut, "Alt+Q");
  EXPECT_FALSE(empty->history);
  // An explicit null clears the shortcut, whereas the absent key above gives "Alt+Q". The unknown
  // key `version` is ignored.
  auto none = payload::screenshot::read_preferences(parse(R"({"shortcut":null,"version":3})"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->shortcut, std::nullopt);
  EXPECT_EQ(payload::screenshot::read_preferences(parse(R"([null,true])"))->history, true);
  EXPECT_EQ(payload::screenshot::read_preferences(parse(R"(["Ctrl+1"])"))->shortcut, "Ctrl+1");
  // Null is allowed for the shortcut but not for `history`, which may be left out yet must be a
  // boolean when present.
  const Case cases[] = {
      {R"({"history":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"history":null})", "invalid type: null, expected a boolean"},
      {R"({"shortcut":1})", "invalid type: integer `1`, expected a string"},
      {R"([null,true,1])", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Preferences>(c.input), c.expected) << c.input;
  // Column 25 is the closing quote of the second `history`: the brace is column 1, the first key
  // ends at 10, `true` at 15, and the second key spans 17 to 25.
  EXPECT_EQ(payload::screenshot::read_preferences_text(R"({"history":true,"history":false})").error(),
            "duplicate field `history` at line 1 column 25");
  // A cleared shortcut is written as null rather than left out. Omitting it would bring the
  // default back on the next read.
  EXPECT_EQ(payload::screenshot::preferences_to_json(*none), R"({"shortcut":null,"history":false})");
  EXPECT_EQ(payload::screenshot::preferences_to_json(*empty), R"({"shortcut":"Alt+Q","history":false})");
}

TEST(FolderRule, Reader) {
  using payload::folder_automation::Rule;
  // `quality` is a string even though it holds digits; the row below with a bare 80 is refused.
  const char* full =
      R"({"id":"r1","name":"n","input":"/in","output":"/out","action":"convert","format":"png","quality":"80","enabled":true,"extra":1})";
  auto rule = payload::folder_automation::read_rule(parse(full));
  ASSERT_TRUE(rule) << rule.error();
  EXPECT_EQ(rule->quality, "80");
  EXPECT_TRUE(rule->enabled);
  // The first row lacks both `format` and `enabled`, and the earlier field is the one named. A
  // wrong type is reported before missing fields, as `{"id":null}` shows. Arrays need exactly
  // eight elements: seven name the full length, nine complain about the surplus.
  const Case cases[] = {
      {R"({"id":"r1","name":"n","input":"/in","output":"/out","action":"a","quality":"80"})", "missing field `format`"},
      {R"({"id":"r1","name":"n","input":"/in","output":"/out","action":"a","format":"f","quality":"80","enabled":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"id":"r1","name":"n","input":"/in","output":"/out","action":"a","format":"f","quality":80,"enabled":true})",
       "invalid type: integer `80`, expected a string"},
      {R"({"id":null})", "invalid type: null, expected a string"},
      {R"(["r1","n","/in","/out","a","f","80"])", "invalid length 7, expected struct Rule with 8 elements"},
      {R"(["r1","n","/in","/out","a","f","80",true,1])", "invalid length 9, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Rule>(c.input), c.expected) << c.input;
  // The text reader stops at the end of the repeated key: the second `id` with its quotes covers
  // columns 11 to 14.
  EXPECT_EQ(payload::folder_automation::read_rule_text(R"({"id":"a","id":"b"})").error(),
            "duplicate field `id` at line 1 column 14");
  EXPECT_TRUE(payload::folder_automation::read_rule(parse(R"(["r1","n","/in","/out","a","f","80",false])")));
}

}  // namespace
