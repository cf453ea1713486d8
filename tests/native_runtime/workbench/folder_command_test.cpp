/*
 * Sends JSON requests to the folder automation handler and checks both the answer and what is left
 * behind: the rules file in the app data folder and the folder_seen and folder_history tables.
 * `ask` turns a result into one string, the dumped answer or "error " plus the error text. One
 * FolderState lasts for a whole test, so a later request sees the rules an earlier one saved. Some
 * tests plant or count rows through a connection of their own, so the order of saves and inserts
 * matters.
 */
#include "native_runtime/workbench/folders/command.h"

#include "workbench_support.h"

namespace workbench_test {
namespace {

namespace fo = ::native_runtime::workbench::folders;

class FolderCommandTest : public WorkbenchTest {
 protected:
  // Both folders must exist before a save: a rule naming a missing folder is refused with the
  // system's "No such file or directory".
  void SetUp() override {
    fs::create_directories(input_);
    fs::create_directories(output_);
  }
  Json rule(std::string id, const fs::path& in, const fs::path& out, bool enabled = true) const {
    const std::string name = "Rule " + id;
    return Json{{"id", std::move(id)}, {"name", name}, {"input", in.string()}, {"output", out.string()},
                {"action", "archive-copy"}, {"format", "PNG"}, {"quality", "low"}, {"enabled", enabled}};
  }
  Json rule(std::string id = "r1", bool enabled = true) const { return rule(std::move(id), input_, output_, enabled); }
  std::string ask(const Json& request) {
    auto answer = fo::handle_folder_automation_request(state_, env(), app_data(), request);
    return answer ? answer->dump() : "error " + answer.error();
  }
  Json state_of(const Json& request) { return parse(ask(request)); }
  Json save(const Json& r) { return state_of({{"action", "save"}, {"rule", r}}); }
  std::int64_t baseline_rows(std::string_view id) {
    auto db = database();
    return count(db, "SELECT count(*) FROM folder_seen WHERE state='baseline' AND rule='" + std::string(id) + "'");
  }
  // The table numbers its rows in order of insertion, starting at 1 in a fresh database, and the
  // retry test relies on that. All rows share the path '/in/x' and the time 5.
  void add_history(std::string_view rule, std::string_view state) {
    auto db = database();
    ASSERT_TRUE(db.execute("INSERT INTO folder_history(rule,path,state,message,output,created) VALUES('" +
                           std::string(rule) + "','/in/x','" + std::string(state) + "','m','',5)"));
  }

  fo::FolderState state_;
  const fs::path input_ = docs() / "in";
  const fs::path output_ = docs() / "out";
};

TEST_F(FolderCommandTest, AFreshProfileListsNothingAndTheActionIsReadFirst) {
  EXPECT_EQ(ask({{"action", "list"}}), R"({"history":[],"rules":[],"statuses":{}})");
  EXPECT_EQ(ask({{"action", "LIST"}}), "error Unknown folder automation action");
  EXPECT_EQ(ask(Json::array({"list"})), "error Invalid action");
  EXPECT_EQ(ask({{"action", ""}}), "error Invalid action");
  EXPECT_EQ(fo::handle_folder_automation_request(state_, env(), base::fail("no data folder"), {{"action", "list"}}).error(),
            "no data folder");
}

TEST_F(FolderCommandTest, SavingTakesABaselineOnlyWhenTheRuleStartsWatching) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write(input_ / name, "x");
  fs::create_directory_symlink(input_, outside() / "in-link");
  Json saved = save(rule("r1", outside() / "in-link", output_));
  ASSERT_EQ(saved["rules"].size(), 1u) << saved.dump();
  EXPECT_EQ(saved["rules"][0]["input"], input_.string());
  EXPECT_EQ(saved["statuses"]["r1"], nullptr);
  EXPECT_EQ(baseline_rows("r1"), 3);
  const std::string file_text = test_support::read_text(app_data() / "folder-rules.json");
  EXPECT_EQ(file_text, R"([{"id":"r1","name":"Rule r1","input":")" + input_.string() + R"(","output":")" +
                           output_.string() + R"(","action":"archive-copy","format":"PNG","quality":"low","enabled":true}])");

  // Unchanged: no baseline (a new file stays unmarked); off then on: a new one.
  write(input_ / "d.txt", "x");
  // The first save named the folder through the link and this one names it directly; both resolve
  // to the same path, so the rule counts as unchanged.
  save(rule("r1"));
  EXPECT_EQ(baseline_rows("r1"), 3);
  save(rule("r1", false));
  EXPECT_EQ(baseline_rows("r1"), 3);
  save(rule("r1"));
  EXPECT_EQ(baseline_rows("r1"), 4);
}

TEST_F(FolderCommandTest, EightRulesAtMostAndAResavedRuleGoesLast) {
  for (int i = 1; i <= 8; ++i) {
    const fs::path in = docs() / ("in" + std::to_string(i));
    fs::create_directories(in);
    ASSERT_EQ(save(rule("r" + std::to_string(i), in, output_))["rules"].size(), std::size_t(i));
  }
  fs::create_directories(docs() / "in9");
  EXPECT_EQ(ask({{"action", "save"}, {"rule", rule("r9", docs() / "in9", output_)}}), "error Maximum 8 folder rules");
  // Saving a known id replaces its rule, so the full list does not stop it; the rule moves from
  // third place to index 7.
  const Json saved = save(rule("r3", docs() / "in3", output_, false));
  EXPECT_EQ(saved["rules"].size(), 8u);
  EXPECT_EQ(saved["rules"][7]["id"], "r3");
  EXPECT_EQ(saved["rules"][7]["enabled"], false);
}

TEST_F(FolderCommandTest, OutputsMayNotOverlapAnotherRulesInput) {
  save(rule("r1"));
  fs::create_directories(docs() / "other");
  const std::string overlap = "error A rule output cannot overlap any watched input folder; choose separate folders";
  EXPECT_EQ(ask({{"action", "save"}, {"rule", rule("r2", docs() / "other", input_)}}), overlap);
  fs::create_directories(input_ / "inner");
  EXPECT_EQ(ask({{"action", "save"}, {"rule", rule("r2", docs() / "other", input_ / "inner")}}), overlap);
  // The input does not exist yet, so just the fact of an error is checked. Once it does, the
  // overlap shows in the other direction: the new rule's input lies inside r1's output.
  EXPECT_EQ(ask({{"action", "save"}, {"rule", rule("r2", output_ / "x", docs() / "other")}}).substr(0, 6), "error ");
  fs::create_directories(output_ / "x");
  EXPECT_EQ(ask({{"action", "save"}, {"rule", rule("r2", output_ / "x", docs() / "other")}}), overlap);
  // The same input and the same output as another rule are fine.
  EXPECT_EQ(save(rule("r2", input_, output_))["rules"].size(), 2u);
  EXPECT_EQ(ask({{"action", "save"}, {"rule", Json{{"id", "x"}}}}), "error missing field `name`");
}

TEST_F(FolderCommandTest, AStoredRuleWhoseFolderWentAwayMayOnlyBeSwitchedOff) {
  const fs::path gone = docs() / "gone";
  fs::create_directories(gone);
  save(rule("r1", gone, output_));
  fs::remove(gone);
  Json listed = state_of({{"action", "list"}});
  EXPECT_EQ(listed["statuses"]["r1"], "No such file or directory (os error 2)");
  // Switched off but also renamed: a second difference from the stored rule brings the folder
  // check back.
  Json renamed = rule("r1", gone, output_, false);
  renamed["name"] = "Other";
  EXPECT_EQ(ask({{"action", "save"}, {"rule", renamed}}), "error No such file or directory (os error 2)");
  EXPECT_EQ(ask({{"action", "save"}, {"rule", rule("r2", gone, output_, false)}}),
            "error No such file or directory (os error 2)");
  // Now `enabled` is the one difference, so the save passes without the folder and the input keeps
  // its stored path.
  const Json off = save(rule("r1", gone, output_, false));
  EXPECT_EQ(off["rules"][0]["enabled"], false);
  EXPECT_EQ(off["rules"][0]["input"], gone.string());
}

TEST_F(FolderCommandTest, DeleteForgetsTheSeenFilesAndKeepsTheHistory) {
  write(input_ / "a.txt", "x");
  save(rule("r1"));
  add_history("r1", "succeeded");
  Json after = state_of({{"action", "delete"}, {"id", "r1"}});
  EXPECT_EQ(after["rules"], Json::array());
  EXPECT_EQ(after["history"].size(), 1u);
  EXPECT_EQ(baseline_rows("r1"), 0);
  EXPECT_EQ(test_support::read_text(app_data() / "folder-rules.json"), "[]");
  // Deleting an unknown id is not an error and still writes the list, which brings the removed
  // file back as "[]".
  fs::remove(app_data() / "folder-rules.json");
  EXPECT_EQ(state_of({{"action", "delete"}, {"id", "nobody"}})["rules"], Json::array());
  EXPECT_EQ(test_support::read_text(app_data() / "folder-rules.json"), "[]");
  EXPECT_EQ(ask({{"action", "delete"}, {"id", 3}}), "error Invalid id");
}

TEST_F(FolderCommandTest, RetryTakesAFailedEntryOfAnEnabledRule) {
  write(input_ / "x", "x");
  save(rule("r1"));
  // These become entries 1, 2 and 3: a success, a failure, and a failure of a rule that does not
  // exist.
  add_history("r1", "succeeded");
  add_history("r1", "failed");
  add_history("gone", "failed");
  // A history id must be an integer that fits in 64 signed bits. Text, a fraction and null are
  // refused, as is 1e3, which parses as a floating number although it is whole, and
  // 9223372036854775808, one above the largest value.
  for (const Json& id : {Json("7"), Json(7.5), Json::parse("1e3"), Json::parse("9223372036854775808"), Json(nullptr)})
    EXPECT_EQ(ask({{"action", "retry"}, {"id", id}}), "error Invalid history ID") << id.dump();
  EXPECT_EQ(ask({{"action", "retry"}}), "error Invalid history ID");
  // Entry 1 exists but succeeded, and it gets the same answer as entry 99, which does not exist.
  EXPECT_EQ(ask({{"action", "retry"}, {"id", 1}}), "error Query returned no rows");
  EXPECT_EQ(ask({{"action", "retry"}, {"id", 99}}), "error Query returned no rows");
  EXPECT_EQ(ask({{"action", "retry"}, {"id", 3}}), "error Enable the rule before retrying");
  {
    auto db = database();
    // A row in folder_seen marks this version of the file as handled; the retry has to remove it,
    // or the file would not become ready again.
    ASSERT_TRUE(db.execute("INSERT OR REPLACE INTO folder_seen VALUES('r1','/in/x','1:1','failed')"));
  }
  const Json retried = state_of({{"action", "retry"}, {"id", 2}});
  EXPECT_EQ(retried["history"].size(), 3u);
  EXPECT_EQ(retried["history"][0]["id"], 3);
  EXPECT_EQ(retried["history"][2]["created"], 5);
  auto db = database();
  EXPECT_EQ(count(db, "SELECT count(*) FROM folder_seen WHERE path='/in/x'"), 0);
  save(rule("r1", false));
  EXPECT_EQ(ask({{"action", "retry"}, {"id", 2}}), "error Enable the rule before retrying");
}

TEST_F(FolderCommandTest, StatusesNameEachRulesFirstProblem) {
  save(rule("r1"));
  fs::create_directories(docs() / "big");
  for (int i = 0; i < 6000; ++i) write(docs() / "big" / std::to_string(i), "");
  // The output folder is still missing here, so the exact text is left open; with it in place, the
  // limit of 5000 entries is what refuses the 6000 files.
  EXPECT_EQ(ask({{"action", "save"}, {"rule", rule("r2", docs() / "big", docs() / "out2")}}).substr(0, 6), "error ");
  fs::create_directories(docs() / "out2");
  EXPECT_EQ(ask({{"action", "save"}, {"rule", rule("r2", docs() / "big", docs() / "out2")}}),
            "error Folder has more than 5000 entries; choose a smaller folder");
  // Switched off, the rule is saved in spite of its size, and the limit turns up as its status
  // instead, in slightly different words.
  const Json off = save(rule("r2", docs() / "big", docs() / "out2", false));
  EXPECT_EQ(off["statuses"]["r2"], "Folder exceeds 5000 entries; choose a smaller folder");
  EXPECT_EQ(off["statuses"]["r1"], nullptr);
}

TEST_F(FolderCommandTest, APoisonedLockAnswersEveryAction) {
  // An exception thrown while the rules are locked reaches the caller and leaves the lock poisoned
  // for the rest of the test.
  EXPECT_THROW(state_.with_rules([](std::vector<fo::Rule>&) -> base::Status { throw std::runtime_error("boom"); }),
               std::runtime_error);
  for (const Json& request : {Json{{"action", "list"}}, Json{{"action", "save"}, {"rule", rule()}},
                              Json{{"action", "delete"}, {"id", "r1"}}})
    EXPECT_EQ(ask(request), "error poisoned lock: another task failed inside") << request.dump();
  // With entry 1 in place, a missing row cannot be the reason for the refusal.
  add_history("r1", "failed");
  EXPECT_EQ(ask({{"action", "retry"}, {"id", 1}}), "error poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace workbench_test
