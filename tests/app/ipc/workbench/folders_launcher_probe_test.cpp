// folder_automation and launcher_settings through the ipc-probe program in a
// fresh home, as the pages call them.
#include "app/ipc/file_commands/probe_home.h"

namespace {

using namespace probe_test;

// Puts the fields under the "request" key, where both commands of this file expect them.
Json request(const Json& value) { return Json{{"request", value}}; }

TEST(FolderAutomationProbe, AFreshHomeARetryAndASavedRule) {
  ProbeHome h;
  // The folders are resolved up front because the answer and the stored file are compared with
  // these paths as exact text.
  const fs::path input = fs::canonical(h.documents) / "in";
  const fs::path output = fs::canonical(h.documents) / "out";
  fs::create_directories(input);
  fs::create_directories(output);
  // The rule names its input through this link, while the saved rule must hold the folder behind
  // it: outside/in-link is stored as Documents/in.
  fs::create_directory_symlink(input, h.outside / "in-link");
  const Json rule{{"id", "rule-1"}, {"name", "Archive"}, {"input", (h.outside / "in-link").string()},
                  {"output", output.string()}, {"action", "archive-copy"}, {"format", "PNG"},
                  {"quality", "low"}, {"enabled", true}};
  // The retry sends its id as the text "7", not as a number. Its error must not keep the save
  // after it from working.
  const auto answers = h.run({call_line("folder_automation", request({{"action", "list"}})),
                              call_line("folder_automation", request({{"action", "retry"}, {"id", "7"}})),
                              call_line("folder_automation", request({{"action", "save"}, {"rule", rule}}))});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(Json::parse(answers[0]), Json::parse(R"({"ok":{"rules":[],"history":[],"statuses":{}}})"));
  EXPECT_EQ(answers[1], error_line("Invalid history ID"));
  const Json saved = Json::parse(answers[2])["ok"];
  ASSERT_EQ(saved["rules"].size(), 1u) << answers[2];
  EXPECT_EQ(saved["rules"][0]["input"], input.string());
  EXPECT_EQ(saved["statuses"]["rule-1"], nullptr);
  // The file is compared byte for byte, so the order of the keys, the missing spaces and the outer
  // array are all part of what is checked. A change to the stored format has to be made here too.
  EXPECT_EQ(read_text(h.data / "com.plovarix.desktop" / "folder-rules.json"),
            R"([{"id":"rule-1","name":"Archive","input":")" + input.string() + R"(","output":")" + output.string() +
                R"(","action":"archive-copy","format":"PNG","quality":"low","enabled":true}])");
}

TEST(LauncherProbe, UnknownActionsAndSwitchingTheLauncherOff) {
  ProbeHome h;
  // The shortcut of two spaces is not an error: a blank one is stored as null and leaves nothing
  // registered.
  const auto answers = h.run({call_line("launcher_settings", request({{"action", "LIST"}})),
                              call_line("launcher_settings", request({{"action", "save"}, {"shortcut", "  "}}))});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], error_line("Unknown launcher action"));
  const Json status = Json::parse(answers[1])["ok"];
  EXPECT_EQ(status["shortcut"], nullptr) << answers[1];
  EXPECT_EQ(status["registered"], nullptr);
  EXPECT_EQ(read_text(h.data / "com.plovarix.desktop" / "launcher.json"), R"({"shortcut":null,"version":1})");
}

}  // namespace
