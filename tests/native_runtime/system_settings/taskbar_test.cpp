// The taskbar appearance command through the ipc-probe program: the
// request reader first, then the window check, then the support check,
// which on this system answers every request alike.
#include <gtest/gtest.h>

#include "support/probe_program.h"
#include "support/temp_home.h"

namespace {

TEST(TaskbarProgram, EveryRequestIsUnsupportedAfterTheReaderAndTheWindow) {
  test_support::TempHome home("taskbar-probe");
  auto probe = test_support::ProbeProgram::start(home.environment());
  ASSERT_TRUE(probe) << probe.error();
  const auto call = [&](const std::string& window, const std::string& request) {
    return probe->call(window, "advanced_taskbar", R"({"request":)" + request + "}");
  };
  constexpr char kUnsupported[] = R"({"ok":{"supported":false,"style":null}})";
  EXPECT_EQ(call("main", R"({"action":"read"})"), kUnsupported);
  // Not even an Apply's style is looked at.
  EXPECT_EQ(call("main", R"({"action":"apply","style":{"opacity":101,"color":"#12345"}})"), kUnsupported);
  EXPECT_EQ(call("main", R"({"action":"restore","other":1})"), kUnsupported);
  EXPECT_EQ(call("screenshot-capture", R"({"action":"read"})"), R"({"error":"forbidden"})");

  const std::string args_error = R"({"error":"invalid args `request` for command `advanced_taskbar`: )";
  for (const char* bad : {R"({"action":"apply","style":{"opacity":256,"color":"#000000"}})",
                          R"({"action":"apply","style":{"opacity":1,"color":"#000000","x":1}})",
                          R"({"action":"apply","style":{"opacity":1,"color":"#000000"},"x":1})"}) {
    SCOPED_TRACE(bad);
    // The reader runs before the window check.
    EXPECT_TRUE(call("screenshot-capture", bad).starts_with(args_error)) << call("screenshot-capture", bad);
  }
  // The texts name what was expected.
  const std::string style_key = call("main", R"({"action":"apply","style":{"opacity":1,"color":"#000000","x":1}})");
  EXPECT_NE(style_key.find("`opacity`"), std::string::npos) << style_key;
  EXPECT_NE(style_key.find("`color`"), std::string::npos) << style_key;
  const std::string apply_key = call("main", R"({"action":"apply","style":{"opacity":1,"color":"#000000"},"x":1})");
  EXPECT_NE(apply_key.find("`style`"), std::string::npos) << apply_key;
  const std::string style = call("main", R"({"action":"apply","style":"x"})");
  EXPECT_NE(style.find("struct Style"), std::string::npos) << style;
  const std::string apply = call("main", R"(["apply"])");
  EXPECT_NE(apply.find("struct variant Request::Apply"), std::string::npos) << apply;
  const std::string unknown = call("main", R"({"action":"Apply"})");
  for (const char* name : {"`read`", "`apply`", "`restore`"}) EXPECT_NE(unknown.find(name), std::string::npos) << unknown;
  EXPECT_TRUE(probe->finish());
}

}  // namespace
