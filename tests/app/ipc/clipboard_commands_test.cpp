// copy_sensitive_text and clipboard_history through the real command layer:
// who may call them and what is refused before the clipboard or the store
// is touched.
#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.h"

namespace {

using ipc_test::error_of;
using ipc_test::json_of;
using ipc_test::Harness;
using payload::Json;

TEST(CopySensitiveText, OnlyMainWithinTheLimitReachesTheWriter) {
  Harness h;
  EXPECT_EQ(error_of(h.call("screenshot-history", "copy_sensitive_text", Json{{"text", "pw"}}).response),
            "clipboard:window-denied");
  EXPECT_EQ(error_of(h.call("copy_sensitive_text", {{"text", std::string(2'097'153, 'x')}}).response),
            "clipboard:window-denied");
  // The writer refuses an empty text before it looks for a display.
  EXPECT_EQ(error_of(h.call("copy_sensitive_text", {{"text", ""}}).response), "clipboard:too-large");
  EXPECT_EQ(error_of(h.call("copy_sensitive_text", Json::object()).response),
            "invalid args `text` for command `copy_sensitive_text`: command copy_sensitive_text missing required key "
            "text");
}

// The history store lives under the local data folder of a home of the suite's own.
class ClipboardHistoryCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static test_support::TempHome home("clipboard-command");
    ::setenv("XDG_STATE_HOME", (home.root() / "state").c_str(), 1);
  }
  shell::InvokeResponse call(const std::string& window, const char* request) {
    return h_.call(window, "clipboard_history", Json{{"request", Json::parse(request)}}).response;
  }
  Harness h_;
};

TEST_F(ClipboardHistoryCommand, RefusesMalformedRequestsWithTheReadersMessage) {
  const std::string prefix = "invalid args `request` for command `clipboard_history`: ";
  // The whole table goes through the probe program (probe_test.cpp); here the
  // request is read before the window is looked at.
  for (const char* window : {"main", "screenshot-viewer-3"}) {
    EXPECT_EQ(error_of(call(window, "null")), prefix + "invalid type: null, expected internally tagged enum Request");
    EXPECT_EQ(error_of(call(window, R"({"action":"favorite","id":3,"favorite":1})")),
              prefix + "invalid type: integer `1`, expected a boolean");
  }
  EXPECT_EQ(error_of(h_.call("clipboard_history", Json::object()).response),
            prefix + "command clipboard_history missing required key request");
}

TEST_F(ClipboardHistoryCommand, AdmitsActionsByTheCallingWindow) {
  EXPECT_EQ(error_of(call("screenshot-history", R"({"action":"clear","includeFavorites":true})")),
            "clipboard:window-denied");
  EXPECT_EQ(error_of(call("screenshot-history", R"({"action":"restart"})")), "clipboard:window-denied");
  EXPECT_EQ(error_of(call("screenshot-history", R"({"action":"delete","ids":[5,6]})")), "clipboard:window-denied");
  EXPECT_EQ(error_of(call("screenshot-history", R"({"action":"delete","ids":[0]})")), "clipboard:window-denied");
  EXPECT_EQ(error_of(call("screenshot-history", R"({"action":"drag","collection":"history","id":0})")),
            "clipboard:window-denied");
  EXPECT_EQ(error_of(call("main", R"({"action":"drag","collection":"history","id":1})")), "clipboard:window-denied");
  for (const char* request : {R"({"action":"status"})", R"({"action":"list","query":{}})"})
    EXPECT_EQ(error_of(call("screenshot-viewer-3", request)), "clipboard:window-denied");

  const Json status = Json::parse(json_of(call("main", R"({"action":"stop","zzz":[]})")));
  EXPECT_EQ(status["enabled"], false);
  const Json deleted = Json::parse(json_of(call("screenshot-history", R"({"action":"delete","ids":[5]})")));
  EXPECT_TRUE(deleted.contains("revision")) << deleted.dump();
  const Json page = Json::parse(json_of(call("screenshot-history", R"({"action":"list","query":{}})")));
  EXPECT_TRUE(page["items"].empty());
  EXPECT_TRUE(page["next"].is_null());
}

}  // namespace
