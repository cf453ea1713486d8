/*
 * Checks rules from validation to disk and back. validate_folder_rule returns a rule with its
 * folders made canonical, or an error; write_folder_rules writes a pending file and renames it
 * over folder-rules.json; load_folder_rules reads that file and answers with an empty list when it
 * cannot be used; and init_folder_state brings the loaded rules into the shared state and starts
 * the engine. Failing calls and a writer killed in a child process show that an interrupted write
 * leaves a complete list in place.
 */
#include "native_runtime/workbench/folders/rules.h"

#include <signal.h>
#include <stdlib.h>

#include "support/fault_env.h"
#include "support/rerun.h"
#include "workbench_support.h"

namespace workbench_test {
namespace {

namespace wb = ::native_runtime::workbench;
namespace fo = ::native_runtime::workbench::folders;

class RulesTest : public WorkbenchTest {
 protected:
  void SetUp() override {
    fs::create_directories(input_);
    fs::create_directories(output_);
    ASSERT_TRUE(wb::ensure_app_data_dir(app_data()));
  }
  fo::Rule rule(std::string id = "r-1") const {
    return fo::Rule{std::move(id), "Photos", input_.string(), output_.string(), "archive-copy", "WEBP", "high", true};
  }
  // Gives back the error text alone; the canonical rule that validation returns is dropped, so a
  // test that needs it calls validate_folder_rule itself.
  std::string check(fo::Rule r) {
    auto valid = fo::validate_folder_rule(env(), std::move(r));
    return valid ? "ok" : valid.error();
  }
  fs::path rules_file() const { return app_data() / "folder-rules.json"; }

  const fs::path input_ = docs() / "in";
  const fs::path output_ = docs() / "out";
};

TEST_F(RulesTest, IdsNamesAndSettingsAreCheckedExactly) {
  const std::string bad = "Invalid rule name or ID";
  // Starts from a valid rule and changes one field, so an error can come from that change alone.
  const auto with = [&](auto change) {
    auto r = rule();
    change(r);
    return check(r);
  };
  EXPECT_EQ(with([](fo::Rule& r) { r.id = std::string(80, 'a'); }), "ok");
  EXPECT_EQ(with([](fo::Rule& r) { r.id = std::string(81, 'a'); }), bad);
  EXPECT_EQ(with([](fo::Rule& r) { r.id = ""; }), bad);
  EXPECT_EQ(with([](fo::Rule& r) { r.id = "a_b"; }), bad);
  EXPECT_EQ(with([](fo::Rule& r) { r.id = "a b"; }), bad);
  EXPECT_EQ(with([](fo::Rule& r) { r.name = "   "; }), bad);
  EXPECT_EQ(with([](fo::Rule& r) { r.name = std::string(60, 'n'); }), "ok");
  // The length counts before trimming: one wide space, 59 letters and one blank make 61
  // characters, over the 60 allowed, although 59 would remain.
  EXPECT_EQ(with([](fo::Rule& r) { r.name = "\u3000" + std::string(59, 'n') + " "; }), bad);
  EXPECT_EQ(with([](fo::Rule& r) { r.name = std::string(30, 'n') + "照片"; }), "ok");
  // Settings must match in case as well: "PNG" and "high" are accepted, "png" and "High" are not.
  EXPECT_EQ(with([](fo::Rule& r) { r.format = "png"; }), "Unsupported automation settings");
  EXPECT_EQ(with([](fo::Rule& r) { r.quality = "High"; }), "Unsupported automation settings");
  EXPECT_EQ(with([](fo::Rule& r) { r.format = ""; }), "Unsupported automation settings");
  EXPECT_EQ(with([](fo::Rule& r) { r.action = "copy"; }), "Unsupported automation settings");
}

// A rule never watches the hidden folders of the home (keys, mail, every
// program's settings) and never writes where the write gate refuses.
TEST_F(RulesTest, HiddenInputsAndGatedOutputsAreRefused) {
  const std::string hidden = "Hidden folders of the home folder cannot be watched";
  const std::string outside_gate = "Path outside allowed directories";
  const fs::path ssh = home().home() / ".ssh";
  const fs::path menu = home().data_home() / "applications";
  const fs::path autostart = home().config_home() / "autostart";
  // These folders all exist, so a refusal below comes from the check on places and not from a
  // missing folder.
  for (const auto& folder : {ssh, home().home() / ".gnupg", home().home() / ".config" / "app", menu, autostart,
                             home().product_data(), home().downloads(), outside() / "disk"})
    fs::create_directories(folder);
  // The link sits in an allowed folder but leads to a hidden one, so the hidden check has to look
  // at the resolved path.
  fs::create_directory_symlink(ssh, docs() / "keys-link");
  const auto folders = [&](const fs::path& in, const fs::path& out) {
    auto r = rule();
    r.input = in.string();
    r.output = out.string();
    return check(r);
  };
  EXPECT_EQ(folders(ssh, output_), hidden);
  EXPECT_EQ(folders(home().home() / ".gnupg", output_), hidden);
  EXPECT_EQ(folders(home().home() / ".config" / "app", output_), hidden);
  EXPECT_EQ(folders(docs() / "keys-link", output_), hidden);
  EXPECT_EQ(folders(input_, menu), outside_gate);
  EXPECT_EQ(folders(input_, autostart), outside_gate);
  EXPECT_EQ(folders(input_, home().product_data()), outside_gate);
  EXPECT_EQ(folders(input_, outside() / "disk"), outside_gate);
  // Reading from another disk is fine; writing goes where the tools write.
  EXPECT_EQ(folders(outside() / "disk", output_), "ok");
  EXPECT_EQ(folders(input_, home().downloads()), "ok");
}

TEST_F(RulesTest, FoldersAreCanonicalAndSeparate) {
  const std::string separate = "Input and output folders must be separate, without containing each other";
  // Shares its first letters with "Photos" without lying inside it; a comparison of plain text
  // prefixes would wrongly refuse the pair.
  fs::create_directories(docs() / "Photos2");
  fs::create_directories(docs() / "Photos" / "inner");
  fs::create_directory_symlink(input_, outside() / "in-link");
  const auto folders = [&](const fs::path& in, const fs::path& out) {
    auto r = rule();
    r.input = in.string();
    r.output = out.string();
    return check(r);
  };
  EXPECT_EQ(folders(docs() / "Photos", docs() / "Photos" / "inner"), separate);
  EXPECT_EQ(folders(docs() / "Photos" / "inner", docs() / "Photos"), separate);
  // Resolves to the same folder, and a folder counts as containing itself.
  EXPECT_EQ(folders(docs() / "Photos", docs() / "Photos" / "." ), separate);
  EXPECT_EQ(folders(docs() / "Photos", docs() / "Photos2"), "ok");
  // Both paths are unusable here; the relative input is reported before the missing output.
  EXPECT_EQ(folders("photos", docs() / "missing"), "Choose an absolute folder path");
  EXPECT_EQ(folders(input_, docs() / "missing"), "No such file or directory (os error 2)");

  auto r = rule();
  r.input = (outside() / "in-link").string();
  auto valid = fo::validate_folder_rule(env(), r);
  ASSERT_TRUE(valid) << valid.error();
  EXPECT_EQ(valid->input, input_.string());
  EXPECT_EQ(valid->name, "Photos");
}

TEST_F(RulesTest, TheFileIsCompactInFieldOrder) {
  auto second = rule("r-2");
  second.enabled = false;
  ASSERT_TRUE(fo::write_folder_rules(env(), app_data(), {rule(), second}));
  // The keys follow the order of the rule's fields with no spaces between them, so equal lists
  // give equal text.
  const std::string expected =
      R"([{"id":"r-1","name":"Photos","input":")" + input_.string() + R"(","output":")" + output_.string() +
      R"(","action":"archive-copy","format":"WEBP","quality":"high","enabled":true},{"id":"r-2","name":"Photos","input":")" +
      input_.string() + R"(","output":")" + output_.string() +
      R"(","action":"archive-copy","format":"WEBP","quality":"high","enabled":false}])";
  EXPECT_EQ(test_support::read_text(rules_file()), expected);
  EXPECT_FALSE(fs::exists(app_data() / "folder-rules.pending.json"));
  const auto loaded = fo::load_folder_rules(env(), app_data());
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_TRUE(fo::same_rule(loaded[1], second));
  ASSERT_TRUE(fo::write_folder_rules(env(), app_data(), {}));
  EXPECT_EQ(test_support::read_text(rules_file()), "[]");
}

TEST_F(RulesTest, LoadingTakesEightWellFormedRulesOrNone) {
  // Nine rules are turned into text directly, without a limit; loading keeps eight of them.
  std::vector<fo::Rule> nine;
  for (int i = 0; i < 9; ++i) nine.push_back(rule("r" + std::to_string(i)));
  const std::string text = fo::rules_text(nine);
  // One fault empties the whole list: a missing bracket, trailing text, a missing field or a
  // repeated key. White space at the end is allowed, and a rule may also be an array of its eight
  // values in field order, though not of seven.
  const struct {
    std::string text;
    std::size_t rules;
  } cases[] = {
      {text, 8},
      {text + "  \n", 8},
      {text.substr(0, text.size() - 1), 0},
      {text + "x", 0},
      {R"([{"id":"a","name":"n","input":"/i","output":"/o","action":"archive-copy","format":"PNG","enabled":true}])", 0},
      {R"([{"id":"a","id":"b","name":"n","input":"/i","output":"/o","action":"archive-copy","format":"PNG","quality":"low","enabled":true}])", 0},
      {R"([["a","n","/i","/o","archive-copy","PNG","low",true]])", 1},
      {R"([["a","n","/i","/o","archive-copy","PNG","low"]])", 0},
      {"[]  \n", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    test_support::write_text(rules_file(), c.text);
    EXPECT_EQ(fo::load_folder_rules(env(), app_data()).size(), c.rules) << c.text;
  }
  fs::remove(rules_file());
  EXPECT_TRUE(fo::load_folder_rules(env(), app_data()).empty());
}

TEST_F(RulesTest, AFailedRenameKeepsTheOldFileAndLeavesThePendingOne) {
  ASSERT_TRUE(fo::write_folder_rules(env(), app_data(), {rule()}));
  const std::string old_text = test_support::read_text(rules_file());
  test_support::FaultEnv faults(env());
  // Fails the first rename, so the new list has been written to the pending file but has not
  // replaced the old one.
  faults.inject(test_support::FaultEnv::Op::Rename, 1, test_support::FaultEnv::Fault::Io);
  EXPECT_EQ(error_text(fo::write_folder_rules(faults, app_data(), {rule(), rule("r-2")})),
            "Input/output error (os error 5)");
  EXPECT_EQ(test_support::read_text(rules_file()), old_text);
  EXPECT_NE(test_support::read_text(app_data() / "folder-rules.pending.json").find("r-2"), std::string::npos);

  // A folder in the rules file's place: the rename fails with the system's text.
  fs::remove(rules_file());
  // The rename cannot put a file over a folder. Once the folder is gone, the leftover pending file
  // does not stop the next write from succeeding.
  fs::create_directories(rules_file() / "inside");
  EXPECT_EQ(error_text(fo::write_folder_rules(env(), app_data(), {})), "Is a directory (os error 21)");
  fs::remove_all(rules_file());
  ASSERT_TRUE(fo::write_folder_rules(env(), app_data(), {}));
  EXPECT_EQ(test_support::read_text(rules_file()), "[]");
  EXPECT_FALSE(fs::exists(app_data() / "folder-rules.pending.json"));
}

// A writer killed before its rename leaves the old list, after it the new one.
// The writer is this program again, in a child (see the disabled test below).
TEST_F(RulesTest, AKilledWriterLeavesTheOldOrTheNewListNeverNone) {
  ASSERT_TRUE(fo::write_folder_rules(env(), app_data(), {rule("old")}));
  // The two points lie on either side of the rename: killed at "rename" the file still holds
  // "old", killed at "sync-folder" it already holds "new".
  for (const std::string at : {"rename", "sync-folder"}) {
    const auto run = test_support::run_test_in_child(
        "KilledWriter.DISABLED_WritesTheNewList",
        {.set = {{"PLOVARIX_TEST_RULES_FOLDER", app_data().string()}, {"PLOVARIX_TEST_KILL_AT", at},
                 {"PLOVARIX_TEST_RULE_FOLDER", input_.string()}}});
    // A killed child has not passed; a pass would mean that the kill point was not reached.
    EXPECT_FALSE(run.passed) << run.output;
    const auto loaded = fo::load_folder_rules(env(), app_data());
    ASSERT_EQ(loaded.size(), 1u) << at;
    EXPECT_EQ(loaded[0].id, at == "rename" ? "old" : "new");
  }
}

// Disabled so that an ordinary run skips it; the parent test runs it by name and hands over the
// folders and the kill point in environment variables.
TEST(KilledWriter, DISABLED_WritesTheNewList) {
  const char* folder = ::getenv("PLOVARIX_TEST_RULES_FOLDER");
  const char* at = ::getenv("PLOVARIX_TEST_KILL_AT");
  ASSERT_TRUE(folder && at);
  const auto kill_at = std::string(at) == "rename" ? test_support::FaultEnv::Op::Rename
                                                   : test_support::FaultEnv::Op::SyncFolder;
  os::SystemEnv real;
  test_support::FaultEnv faults(real);
  // The hook runs before the call it announces, which is why a kill at the rename leaves the old
  // file. SIGKILL cannot be caught, so no destructor or clean-up runs.
  faults.on_call = [kill_at](test_support::FaultEnv::Op called, const std::string&) {
    if (called == kill_at) ::raise(SIGKILL);
  };
  const std::string in = ::getenv("PLOVARIX_TEST_RULE_FOLDER");
  // The same folder serves as input and output, which validation would refuse; writing does not
  // validate.
  ASSERT_TRUE(fo::write_folder_rules(faults, folder, {fo::Rule{"new", "n", in, in, "archive-copy", "PNG", "low", true}}));
}

TEST_F(RulesTest, StartUpLoadsTheFileAndStartsTheEngineEvenOverAPoisonedLock) {
  ASSERT_TRUE(fo::write_folder_rules(env(), app_data(), {rule()}));
  fo::FolderState state;
  std::vector<fs::path> started;
  // The last argument stands for the engine and records the folder it is started with.
  fo::init_folder_state(state, env(), app_data(), [&](const fs::path& folder) { started.push_back(folder); });
  EXPECT_EQ(state.copy_rules()->size(), 1u);
  EXPECT_EQ(started, std::vector<fs::path>{app_data()});

  // Without an app data folder the engine is not started, so the count stays at 1.
  fo::init_folder_state(state, env(), base::fail("no folder"), [&](const fs::path& folder) { started.push_back(folder); });
  EXPECT_EQ(started.size(), 1u);

  fo::FolderState poisoned;
  EXPECT_THROW(poisoned.with_rules([](std::vector<fo::Rule>&) -> base::Status { throw std::runtime_error("boom"); }),
               std::runtime_error);
  // The poisoned lock keeps the rules out of reach, yet start-up does not fail and the engine
  // still starts; the later copy reports the lock.
  fo::init_folder_state(poisoned, env(), app_data(), [&](const fs::path& folder) { started.push_back(folder); });
  EXPECT_EQ(started.size(), 2u);
  EXPECT_EQ(error_text(poisoned.copy_rules()), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace workbench_test
