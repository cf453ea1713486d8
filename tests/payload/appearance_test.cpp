/*
 * Checks that deserialize_appearance always yields usable settings for the inputs listed. A
 * missing mode, or an input that is no object, takes the fallback mode, while a mode that is
 * present but null or unknown becomes light and ignores the fallback. The first test looks at one
 * member per row; the second compares a whole result, so an extra member fails it.
 */
#include "payload/appearance.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace payload {
namespace {

using Json = payload::Json;

struct AppearanceCase {
  const char* appearance;
  const char* fallback;
  const char* member;
  Json expected;
};

TEST(Appearance, MalformedMembersTakeTheirDefaults) {
  const AppearanceCase cases[] = {
      {R"({"mode":"DARK"})", "null", "mode", "light"},
      {R"({})", R"("dark")", "mode", "dark"},
      {R"({"mode":null})", R"("dark")", "mode", "light"},
      {R"({"mode":"dark"})", R"("light")", "mode", "dark"},
      {R"({"preset":"Ocean"})", "null", "preset", "neutral"},
      {R"({"preset":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})", "null", "preset", "neutral"},
      {R"({"preset":"ocean-2"})", "null", "preset", "ocean-2"},
      {R"({"preset":""})", "null", "preset", "neutral"},
      {R"({"customColor":"#ABCDEF"})", "null", "customColor", "#ABCDEF"},
      {R"({"customColor":"#abc"})", "null", "customColor", "#3565a6"},
      {R"({"customColor":"#abcdeg"})", "null", "customColor", "#3565a6"},
      {R"({"wallpaperEnabled":"true"})", "null", "wallpaperEnabled", false},
      {R"({"wallpaperEnabled":true})", "null", "wallpaperEnabled", true},
      {R"({"version":7})", "null", "version", 1},
      {R"("not an object")", R"("dark")", "mode", "dark"},
  };
  for (const auto& c : cases) {
    const Json out = deserialize_appearance(Json::parse(c.appearance), Json::parse(c.fallback));
    // at() throws if the member is absent, so a default left out fails the row too.
    EXPECT_EQ(out.at(c.member), c.expected) << c.appearance << " / " << c.fallback;
  }
}

TEST(Appearance, OtherMembersAreDropped) {
  // The null fallback plays no part, as the input has a mode.
  const Json out = deserialize_appearance(Json::parse(R"({"mode":"dark","extra":1,"theme":"x"})"), Json());
  EXPECT_EQ(out, Json::parse(R"({"mode":"dark","preset":"neutral","customColor":"#3565a6",
                                  "wallpaperEnabled":false,"version":1})"));
}

}  // namespace
}  // namespace payload
