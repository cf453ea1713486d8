/*
 * Feeds JSON values to the request reader and checks either the exact refusal message or the
 * Request that comes out. Requests have two forms, an object whose action member may stand
 * anywhere and an array that starts with the action and goes on by position. Refusals are driven
 * by one table, while accepted() unwraps good requests for the tests that look into the variant.
 */
#include "clipboard_history/request.h"

#include <gtest/gtest.h>

#include "payload/json.h"

namespace {

using namespace clipboard_history;
using payload::Json;

struct Refusal {
  const char* json;
  const char* message;
};

// For objects, the order of the checks shows in the messages. An unknown member is reported before
// a missing one, as for note with reason, and of two unknown members alpha is named although zeta
// was sent first. Ids must be written as integers: 5.0 is refused, and 9223372036854775808 is
// 2^63, one above the largest i64.
const Refusal kRefusals[] = {
    {R"({"action":7})", "invalid type: integer `7`, expected variant identifier"},
    {R"({})", "missing field `action`"},
    {R"(null)", "invalid type: null, expected internally tagged enum Request"},
    {R"("status")", "invalid type: string \"status\", expected internally tagged enum Request"},
    {R"({"action":"Status"})",
     "unknown variant `Status`, expected one of `status`, `restart`, `start`, `stop`, `settings`, `list`, `detail`, "
     "`entry`, `note`, `phraseList`, `phraseDetail`, `phraseSave`, `phraseFromHistory`, `phraseDelete`, "
     "`phraseCopy`, `reorder`, `drag`, `pin`, `favorite`, `delete`, `clear`, `copy`"},
    {R"({"action":"entry"})", "missing field `id`"},
    {R"({"action":"detail","id":"5"})", "invalid type: string \"5\", expected i64"},
    {R"({"action":"detail","id":5.5})", "invalid type: floating point `5.5`, expected i64"},
    {R"({"action":"detail","id":5.0})", "invalid type: floating point `5.0`, expected i64"},
    {R"({"action":"detail","id":9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {R"({"action":"note","id":1,"reason":"x"})", "unknown field `reason`, expected `id` or `note`"},
    {R"({"action":"detail","id":5,"zeta":1,"alpha":2})", "unknown field `alpha`, expected `id`"},
    {R"({"action":"phraseSave","zz":1,"title":"t","text":"x"})",
     "unknown field `zz`, expected one of `id`, `title`, `text`, `note`"},
    {R"({"action":"favorite"})", "missing field `id`"},
    {R"({"action":"favorite","id":3,"favorite":1})", "invalid type: integer `1`, expected a boolean"},
    {R"({"action":"copy","id":7,"paths":null})", "invalid type: null, expected a boolean"},
    {R"({"action":"phraseSave","text":"x"})", "missing field `title`"},
    {R"({"action":"phraseSave","title":"t"})", "missing field `text`"},
    {R"({"action":"phraseSave","id":"1","title":"t","text":"x"})", "invalid type: string \"1\", expected i64"},
    {R"({"action":"phraseSave","note":5,"title":"t","text":"x"})", "invalid type: integer `5`, expected a string"},
    {R"({"action":"delete","ids":[1,"2"]})", "invalid type: string \"2\", expected i64"},
    {R"({"action":"delete","ids":5})", "invalid type: integer `5`, expected a sequence"},
    {R"({"action":"drag","collection":"history"})", "missing field `id`"},
    {R"({"action":"drag","id":4})", "missing field `collection`"},
    {R"({"action":"drag","id":4,"collection":"History"})",
     "unknown variant `History`, expected `history` or `phrases`"},
    {R"({"action":"reorder","collection":"phrases","id":1,"targetId":2})", "missing field `after`"},
    {R"({"action":"settings","settings":5})", "invalid type: integer `5`, expected struct Settings"},
    {R"({"action":"list","query":"x"})", "invalid type: string \"x\", expected struct Query"},
    {R"({"action":"phraseList","query":true})", "invalid type: boolean `true`, expected struct PhraseQuery"},
    {R"({"action":"list","query":{"limit":-1}})", "invalid value: integer `-1`, expected u64"},
    {R"({"action":"clear"})", "missing field `includeFavorites`"},
    {R"([])", "missing field `action`"},
    {R"([5])", "invalid type: integer `5`, expected variant identifier"},
    {R"(["detail"])", "invalid length 0, expected struct variant Request::Detail with 1 element"},
    {R"(["note",5])", "invalid length 1, expected struct variant Request::Note with 2 elements"},
    {R"(["note",5,"x",7])", "invalid length 3, expected 2 elements in sequence"},
    {R"(["detail",5,6])", "invalid length 2, expected 1 element in sequence"},
    {R"(["status",1])", "invalid length 1, expected 0 elements in sequence"},
    {R"(["phraseSave","t","x"])", "invalid type: string \"t\", expected i64"},
    {R"(["phraseSave",null,"t"])", "invalid length 2, expected struct variant Request::PhraseSave with 4 elements"},
    {R"(["note","5"])", "invalid type: string \"5\", expected i64"},
};

// Array lengths in the messages leave out the action, so a note with only its id has length 1.
// Elements are read from the left, and a wrong type is reported before a missing element, as with
// the lone string id of note. Surplus elements are refused, even for status, which ignores extra
// members in an object.
TEST(ClipboardRequestReader, RefusesWithTheJsonLayersMessages) {
  for (const auto& each : kRefusals) {
    auto read = deserialize_clipboard_request(Json::parse(each.json));
    ASSERT_FALSE(read) << each.json;
    EXPECT_EQ(read.error(), each.message) << each.json;
  }
}

// On a refusal a default Request comes back. A following std::get for another alternative then
// throws, and the test framework reports that as a failure too.
Request accepted(const char* json) {
  auto read = deserialize_clipboard_request(Json::parse(json));
  EXPECT_TRUE(read) << json << ": " << (read ? "" : read.error());
  return read ? *read : Request{};
}

// Actions without members skip extra ones, whereas kRefusals shows detail and note refusing them.
TEST(ClipboardRequestReader, UnitActionsIgnoreOtherMembers) {
  EXPECT_EQ(accepted(R"({"verbose":1,"action":"status"})").index(), 0u);
  EXPECT_EQ(accepted(R"({"action":"stop","zzz":[]})").index(), 3u);
  EXPECT_EQ(accepted(R"(["restart"])").index(), 1u);
}

TEST(ClipboardRequestReader, ReadsMembersWhereverTheTagStands) {
  // The reader does not check the range of an id, so -3 passes.
  auto detail = accepted(R"({"id":-3,"action":"detail"})");
  ASSERT_TRUE(std::holds_alternative<request::Detail>(detail));
  EXPECT_EQ(std::get<request::Detail>(detail).id, -3);

  auto positional = accepted(R"(["detail",5])");
  EXPECT_EQ(std::get<request::Detail>(positional).id, 5);

  // In both forms paths may be left out and is then false. An explicit null is not the same and is
  // refused in kRefusals.
  auto copy = accepted(R"({"action":"copy","id":7})");
  EXPECT_FALSE(std::get<request::Copy>(copy).paths);
  EXPECT_FALSE(std::get<request::Copy>(accepted(R"(["copy",7])")).paths);
  EXPECT_TRUE(std::get<request::Copy>(accepted(R"(["copy",7,true])")).paths);

  auto save = std::get<request::PhraseSave>(accepted(R"({"action":"phraseSave","title":"t","text":"x"})"));
  auto nulls = std::get<request::PhraseSave>(
      accepted(R"({"action":"phraseSave","title":"t","text":"x","id":null,"note":null})"));
  // An array needs a null to hold the place of the id, while the note at the end can simply be
  // left off.
  auto array = std::get<request::PhraseSave>(accepted(R"(["phraseSave",null,"t","x"])"));
  for (const auto& each : {save, nulls, array}) {
    EXPECT_FALSE(each.id);
    EXPECT_FALSE(each.note);
    EXPECT_EQ(each.title, "t");
    EXPECT_EQ(each.text, "x");
  }

  // A collection may also be written as an object whose only key is its name.
  auto reorder = std::get<request::Reorder>(
      accepted(R"({"action":"reorder","collection":{"phrases":{}},"id":1,"targetId":2,"after":true})"));
  EXPECT_EQ(reorder.collection, Collection::Phrases);
  EXPECT_EQ(reorder.target_id, 2);
  EXPECT_TRUE(reorder.after);

  EXPECT_TRUE(std::get<request::Delete>(accepted(R"({"action":"delete","ids":[]})")).ids.empty());
  auto list = std::get<request::List>(accepted(R"({"action":"list","query":{"search":"a","limit":5}})"));
  EXPECT_EQ(list.query.search, "a");
  EXPECT_EQ(list.query.limit, 5u);
  // The array fills the settings from the first member on, so false lands in text and images keeps
  // its default of true.
  auto settings = std::get<request::Settings>(accepted(R"({"action":"settings","settings":[false]})"));
  EXPECT_FALSE(settings.settings.text);
  EXPECT_TRUE(settings.settings.images);
}

TEST(ClipboardRequestReader, NamesEveryActionInTableOrder) {
  for (std::size_t i = 0; i < kRequestActions.size(); ++i) {
    // Actions that need members are refused with a bare name and passed over. For the others, an
    // index that differs from i means that kRequestActions and the variant's alternatives are no
    // longer in the same order.
    auto read = deserialize_clipboard_request(Json::parse("[\"" + std::string(kRequestActions[i]) + "\"]"));
    if (read) EXPECT_EQ(read->index(), i);
  }
}

}  // namespace
