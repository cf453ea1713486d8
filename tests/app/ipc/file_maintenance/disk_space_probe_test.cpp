// The disk_space command through the ipc-probe program, as the main window
// meets it.
#include "answer_shape.h"
#include "app/ipc/file_commands/probe_home.h"
#include "native_runtime/disk_space/disk_support.h"

namespace {

using namespace probe_test;

Json request(const Json& value) { return Json{{"request", value}}; }

TEST(DiskSpaceProbe, TheCommandAsThePageCallsIt) {
  ProbeHome h;
  disk_test::BuildTree tree;
  // The event's currentPath is compared with this text later, so any symbolic link in the
  // temporary path has to be resolved first.
  const std::string root = fs::canonical(tree.root()).string();
  tree.file("f.txt", "12345");
  disk_test::BuildTree empty;
  const std::string empty_root = fs::canonical(empty.root()).string();
  const auto answers = h.run({
      call_line("launcher", "disk_space", request({{"action", "start"}, {"jobId", "j1"}, {"root", root}})),
      call_line("disk_space", request({{"action", "Start"}, {"jobId", "j1"}})),
      call_line("disk_space", request({{"action", "start"}, {"jobId", "j1"}})),
      call_line("disk_space", request({{"action", "cancel"}, {"jobId", "jx"}})),
      call_line("disk_space", request({{"action", "start"}, {"jobId", "jx"}, {"root", root}})),
      call_line("disk_space", request(Json::array({"start", "j2", root, nullptr, nullptr, nullptr}))),
      call_line("disk_space", request({{"action", "children"}, {"jobId", "j2"}, {"nodeId", 1}})),
      call_line("disk_space", request({{"action", "start"}, {"jobId", "j3"}, {"x", 1}})),
      call_line("disk_space", request({{"action", "start"}, {"jobId", "j4"}, {"root", empty_root}})),
      call_line("disk_space", request({{"action", "children"}, {"jobId", "j4"}, {"nodeId", 0}})),
  });
  ASSERT_EQ(answers.size(), 12u);
  EXPECT_EQ(answers[0], error_line("disk:forbidden"));
  EXPECT_EQ(answers[1], error_line("disk:request"));
  EXPECT_EQ(answers[2], error_line("disk:root"));
  // No job called jx existed yet, so the cancel is not accepted, but it is remembered: the start
  // that follows with the same name is refused.
  EXPECT_EQ(answers[3], ok_line(Json{{"accepted", false}}));
  EXPECT_EQ(answers[4], error_line("disk:cancelled"));
  const Json event = Json::parse(answers[5]);
  EXPECT_EQ(event["event"], "disk-space-progress");
  EXPECT_EQ(event["target"], "main");
  // Key order is taken from positions in the raw text, since a parsed object need not keep the
  // order in which it was written.
  std::vector<std::string> keys;
  const std::string payload = answers[5].substr(answers[5].find("\"payload\":"));
  for (auto key : {"jobId", "files", "directories", "entries", "bytes", "skipped", "currentPath", "elapsedMs"})
    keys.push_back(std::to_string(payload.find("\"" + std::string(key) + "\"")));
  // Positions are compared as numbers, because as text "100" would sort before "20".
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), [](auto& a, auto& b) { return std::stoul(a) < std::stoul(b); }))
      << answers[5];
  EXPECT_EQ(event["payload"]["currentPath"], root);
  const Json summary = Json::parse(answers[6])["ok"];
  // This request came as an array with its fields given by position: action, job, root and three
  // nulls.
  EXPECT_EQ(summary["jobId"], "j2");
  EXPECT_EQ(summary["files"], 1);
  EXPECT_EQ(summary["root"]["bytes"], 5);
  EXPECT_EQ(answers[6].find(R"({"ok":{"cancelled":false,"directories":1,"elapsedMs":)"), 0u) << answers[6];
  EXPECT_EQ(answers[7], error_line("disk:node"));
  // The unknown key x is refused while the arguments are read, before the absent root could give
  // disk:root.
  EXPECT_NE(answers[8].find("invalid args `request` for command `disk_space`"), std::string::npos) << answers[8];
  // An empty folder: one event, then the summary with its keys in byte order.
  EXPECT_EQ(Json::parse(answers[9])["payload"]["directories"], 1);
  EXPECT_EQ(answers[10].find(R"({"ok":{"cancelled":false,"directories":1,"elapsedMs":)"), 0u) << answers[10];
  const std::string text = answers[10];
  EXPECT_TRUE(text.ends_with(R"("reason":null},"skipped":0}})")) << text;
  // When the text is absent, find returns npos, the largest size value, so a result below the size
  // means it was found.
  EXPECT_LT(text.find(R"("entries":0,"files":0,"hardLinks":0,"issueCount":0,"issues":[],"jobId":"j4","limitReason":null,"links":0,"partial":false,"root":{)"),
            text.size());
  // Each action's answer has the shape the contract table gives the page.
  EXPECT_EQ(contract::action_answer_shape_error("disk_space", "cancel", Json::parse(answers[3])["ok"]), "");
  EXPECT_EQ(contract::action_answer_shape_error("disk_space", "start", summary), "");
  EXPECT_EQ(contract::action_answer_shape_error("disk_space", "start", Json::parse(answers[10])["ok"]), "");
  const Json page = Json::parse(answers[11]);
  ASSERT_TRUE(page.contains("ok")) << answers[11];
  EXPECT_EQ(page["ok"]["node"]["id"], 0);
  EXPECT_EQ(contract::action_answer_shape_error("disk_space", "children", page["ok"]), "");
}

}  // namespace
