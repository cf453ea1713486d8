// The history menu's pure parts: heights by kind, the frame fitted into the
// work area, the choices offered and the toggle rule.
#include <gtest/gtest.h>

#include "native_runtime/quick_screenshot/history_menu.h"
#include "payload/json.h"

namespace {

namespace qs = ::native_runtime::quick_screenshot;
using payload::Json;

// Checks the history menu's frame, its permitted choices and its toggle rule by passing in plain
// values. The frame depends on the entry's kind, the scale and the work area; the choices depend
// on the menu state, which either names an entry or is the general menu; the toggle rule combines
// a JSON request with the current value. None of the tests shares state with another.
TEST(HistoryMenu, FrameBySizeAndScaleInsideTheWorkArea) {
  const qs::Rect area{0, 0, 1600, 900};
  struct Case {
    const char* kind;
    double scale;
    std::int32_t x, y;
    qs::Rect frame;
  };
  const Case cases[] = {
      {"text", 1, 10, 40, {10, 40, 304, 252}},
      {"image", 1, 10, 40, {10, 40, 304, 214}},
      {"phrase", 1.5, 100, 100, {100, 100, 456, 321}},
      {"", 1, 100, 100, {100, 100, 304, 286}},
      {"video", 1, 100, 100, {100, 100, 304, 286}},
      {"text", 1, 1500, 800, {1296, 648, 304, 252}},  // pushed back over the right and bottom edges
      {"text", 4, 0, 0, {0, 0, 1216, 900}},           // height limited to the work area
  };
  // At scale 1.5 a phrase menu is 304 x 1.5 = 456 by 214 x 1.5 = 321. Pushed back, the text menu
  // starts at 1600 - 304 = 1296 and 900 - 252 = 648. At scale 4 its height would be 1008, so it is
  // cut to 900. Unknown kinds share the height 286.
  for (const auto& c : cases) {
    EXPECT_EQ(qs::history_menu_frame(area, c.scale, c.x, c.y, c.kind), c.frame) << c.kind << " " << c.scale;
  }
  // This area ends at x = 0, so the frame moves left to -304, and y = 90 moves down to the area's
  // top at 100.
  EXPECT_EQ(qs::history_menu_frame({-1280, 100, 1280, 700}, 1, -5, 90, "files"), (qs::Rect{-304, 100, 304, 214}));
}

TEST(HistoryMenu, ChoicesOffered) {
  auto entry = [](const char* kind) {
    qs::HistoryMenuState menu;
    menu.entry_id = 7;
    menu.kind = kind;
    return menu;
  };
  // A default state stands for the general menu, which offers its own choices and none of an
  // entry's.
  const qs::HistoryMenuState general{};
  struct Case {
    qs::HistoryMenuState menu;
    const char* choice;
    bool offered;
  };
  const Case cases[] = {
      {entry("text"), "copy", true},         {entry("image"), "delete", true},    {entry("files"), "view", true},
      {entry("text"), "phrase-add", true},   {entry("image"), "phrase-add", false},
      {entry("phrase"), "note", false},      {entry("files"), "note", true},
      {entry("phrase"), "phrase-edit", true}, {entry("text"), "phrase-edit", false},
      {entry("text"), "close", false},       {entry("text"), "Copy", false},
      {general, "main", true},               {general, "monitor", true},          {general, "toggle", true},
      {general, "copy", false},              {general, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qs::history_menu_offers(c.menu, c.choice), c.offered) << c.menu.kind << " " << c.choice;
}

TEST(HistoryMenu, ToggleOnlyForTheBooleanTrue) {
  EXPECT_TRUE(qs::toggle_from_request(Json{{"toggle", true}}, false));
  EXPECT_FALSE(qs::toggle_from_request(Json{{"toggle", true}}, true));
  // Neither the number 1, the text "true", a missing key nor a value that is no object counts as a
  // toggle, and the result is then false even if the current value is true.
  for (const Json& other : {Json{{"toggle", 1}}, Json{{"toggle", "true"}}, Json::object(), Json("toggle")}) {
    EXPECT_FALSE(qs::toggle_from_request(other, false)) << other;
    EXPECT_FALSE(qs::toggle_from_request(other, true)) << other;
  }
}

}  // namespace
