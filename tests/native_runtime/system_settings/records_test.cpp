/*
 * Pins the text forms of the settings records: a scheme identifier's bytes as hyphenated groups,
 * and the JSON made of a whole settings state, with its key order and its nulls.
 */
#include <gtest/gtest.h>

#include "native_runtime/system_settings/records/records.h"
#include "payload/write.h"

namespace {

namespace ss = native_runtime::system_settings;

TEST(SchemeIdText, UpperCaseGroupsWithoutBraces) {
  // The bytes are written in the order they stand, with none swapped: 38 1b 42 22 becomes
  // 381B4222.
  const ss::SchemeGuid guid{0x38, 0x1b, 0x42, 0x22, 0xf6, 0x94, 0x41, 0xf0,
                            0x96, 0x85, 0xff, 0x5b, 0xb2, 0x60, 0xdf, 0x2e};
  EXPECT_EQ(ss::scheme_id_text(guid), "381B4222-F694-41F0-9685-FF5BB260DF2E");
  EXPECT_EQ(ss::scheme_id_text(ss::SchemeGuid{}), "00000000-0000-0000-0000-000000000000");
}

TEST(SettingsRecord, KeysInOrderWithNulls) {
  ss::Settings s;
  s.double_click = 400;
  EXPECT_EQ(payload::to_json(s),
            R"({"supported":true,"volume":null,"muted":null,"mouseSpeed":null,"transparency":null,"power":null,)"
            R"("doubleClick":400,"wheel":null,"balance":null,"awake":null,"displays":[],"displayPreview":null})");
  // The timeouts are given in the order screenAc, sleepAc, screenDc, sleepDc. The 0 must stay a
  // number, as only a missing value becomes null.
  s.power = ss::PowerState{"A", {{"A", "balanced"}}, {600, 0, std::nullopt, std::nullopt}};
  s.displays.push_back({"d", "n", {1, 2, 3}, {{1, 2, 3}}});
  const std::string text = payload::to_json(s);
  EXPECT_NE(text.find(R"("power":{"active":"A","plans":[{"id":"A","name":"balanced"}],)"
                      R"("timeouts":{"screenAc":600,"sleepAc":0,"screenDc":null,"sleepDc":null}})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("displays":[{"id":"d","name":"n","current":{"width":1,"height":2,"hz":3},)"
                      R"("modes":[{"width":1,"height":2,"hz":3}]}])"),
            std::string::npos)
      << text;
}

}  // namespace
