// Name matching and dispatch: exactly the 182 names, nothing else.
#include "app/ipc/dispatcher.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "catalogue.h"
#include "harness.h"

namespace {

using app::ipc::find_command;
using ipc_test::error_of;
using ipc_test::Harness;

// Checks the table of command names and the two steps that use it: find_command turns a name into
// its index, and dispatch_ipc_command takes or declines a request. The names must be sorted by
// length and then by bytes, strictly, so a duplicate fails too. Every name of the separate
// catalogue must also be found.
TEST(Dispatcher, FindsEveryCommandAtItsPlace) {
  const auto names = app::ipc::command_names();
  ASSERT_EQ(names.size(), app::ipc::kCommandCount);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(find_command(names[i]), i) << names[i];
    if (i > 0) {
      const bool ordered =
          names[i - 1].size() < names[i].size() || (names[i - 1].size() == names[i].size() && names[i - 1] < names[i]);
      EXPECT_TRUE(ordered) << names[i - 1] << " " << names[i];
    }
  }
  for (const auto& c : catalogue::commands()) EXPECT_TRUE(find_command(c.name).has_value()) << c.name;
}

TEST(Dispatcher, RefusesNearMisses) {
  const char* refused[] = {
      "Open_url",                            // capital letter
      "open_url ",                           // trailing blank
      " open_url",                           // leading blank
      "open-url",                            // hyphen for underscore
      "compress_pdfxx",                      // a command with a suffix, where a 14-byte command exists
      "compress_pd",                         // a prefix
      "open_ur",                             // 7 bytes
      "cancel_private_ai_completion_xxxx_",  // 34 bytes
      "is_libreoffice_runtime_available_",   // 33 bytes
      "",
      "plugin:window|start_dragging",
  };
  for (const char* name : refused) EXPECT_FALSE(find_command(name).has_value()) << name;
  // The length is given because a view built from the literal alone would stop at the NUL and
  // equal the valid open_url. With 9 bytes the NUL is part of the name and must prevent a match.
  EXPECT_FALSE(find_command(std::string_view("open_url\0", 9)).has_value());
  // Checks the sample itself: 33 bytes is one more than the longest command.
  EXPECT_EQ(std::string_view("is_libreoffice_runtime_available_").size(), 33u);
  EXPECT_TRUE(find_command("open_url").has_value());
  EXPECT_TRUE(find_command("is_libreoffice_runtime_available").has_value());
}

TEST(Dispatcher, EveryLengthFromEightToThirtyTwoHasAGroupOfAtMostSixteen) {
  std::map<std::size_t, int> groups;
  for (auto name : app::ipc::command_names()) ++groups[name.size()];
  // The map is ordered by length, so its ends are the shortest and longest names. With 25 groups
  // between 8 and 32 (32 - 8 + 1 = 25), no length is missing.
  EXPECT_EQ(groups.begin()->first, 8u);
  EXPECT_EQ(groups.rbegin()->first, 32u);
  EXPECT_EQ(groups.size(), 25u);
  for (auto [length, count] : groups) EXPECT_LE(count, 16) << length;
  // The group of length 23 is exactly full: one more name of that length breaks the limit checked
  // above.
  EXPECT_EQ(groups[23], 16);
}

TEST(Dispatcher, AnUnknownNameIsDeclinedAndTheShellAnswersNotFound) {
  Harness h;
  auto out = h.call("main", "Open_url", payload::Json::object());
  EXPECT_TRUE(out.answered_at_return);
  EXPECT_EQ(error_of(out.response), "Command Open_url not found");

  // Declined without an answer of its own: the shell's answer is the only one.
  int answers = 0;
  shell::InvokeMessage message{
      h.app().shared_from_this(), h.app().get_webview("main"), "open_url ", payload::Json{}, {}};
  shell::deliver_invoke(app::ipc::dispatch_ipc_command, std::move(message), [&](shell::InvokeResponse response) {
    ++answers;
    // Two blanks: one ends the requested name, the other belongs to the message.
    EXPECT_EQ(error_of(response), "Command open_url  not found");
  });
  EXPECT_EQ(answers, 1);
}

// Being taken says only that the name is known. The arguments are an array, not an object, yet the
// dispatcher returns true and the slot is already answered on return, so the shell has no cause to
// add its "not found".
TEST(Dispatcher, AKnownNameIsTakenEvenWhenItsArgumentsFail) {
  Harness h;
  bool taken = false;
  shell::InvokeMessage message{
      h.app().shared_from_this(), h.app().get_webview("main"), "exists_path", payload::Json::array(), {}};
  auto slot = std::make_shared<shell::AnswerSlot>([](shell::InvokeResponse) {}, "exists_path");
  taken = app::ipc::dispatch_ipc_command(shell::InvokeRequest{std::move(message), shell::InvokeResolver(slot), {}});
  EXPECT_TRUE(taken);
  EXPECT_TRUE(slot->answered());
}

}  // namespace
