#include "native_runtime/batch_rename/engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "payload/write.h"
#include "support/fault_env.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace native_runtime::batch_rename {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

template <class T>
std::string error_of(const base::Result<T>& result) {
  return result ? std::string("passes") : result.error();
}
std::string error_of(const base::Status& status) { return status ? std::string("passes") : status.error(); }

struct Batch {
  test_support::TempHome home{"rename-engine"};
  fs::path data = home.data_home() / "app";
  fs::path dir = home.documents() / "files";
  Batch() {
    fs::create_directories(dir);
    for (auto name : {"a.txt", "b.txt", "c.txt"}) write_text(dir / name, std::string("content of ") + name);
  }
  std::vector<PlannedRename> plan(const std::vector<Entry>& entries) {
    return validate_rename_entries(home.env(), entries).value();
  }
  std::string at(std::string_view name) const { return (dir / name).string(); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(RenameEngine, SwapAndUndoJournal) {
  Batch b;
  auto plan = b.plan({{b.at("a.txt"), "b.txt"}, {b.at("b.txt"), "a.txt"}, {b.at("c.txt"), "d.txt"}});
  ASSERT_TRUE(run_rename_journal(b.home.env(), b.data, plan, std::nullopt));
  EXPECT_EQ(read_text(b.dir / "a.txt"), "content of b.txt");
  EXPECT_EQ(read_text(b.dir / "b.txt"), "content of a.txt");
  EXPECT_EQ(read_text(b.dir / "d.txt"), "content of c.txt");
  EXPECT_EQ(b.names(), (std::vector<std::string>{"a.txt", "b.txt", "d.txt"}));
  EXPECT_FALSE(fs::exists(b.data / kPendingJournalName));
  auto undo = load_undo_journal(b.home.env(), b.data);
  ASSERT_TRUE(undo && *undo);
  ASSERT_EQ((*undo)->entries.size(), 3u);
  EXPECT_EQ((*undo)->entries[0].rename.path, b.at("b.txt"));
  EXPECT_EQ((*undo)->entries[0].rename.new_name, "a.txt");
  EXPECT_EQ((*undo)->entries[2].bytes, 16u);
  EXPECT_TRUE((*undo)->entries[2].identity);
  EXPECT_EQ(read_text(b.data / kUndoJournalName).find(R"({"entries":[{"rename":{"path":")"), 0u);
}

TEST(RenameEngine, AnIntruderAtATargetRollsTheBatchBack) {
  Batch b;
  auto plan = b.plan({{b.at("a.txt"), "x.txt"}, {b.at("b.txt"), "y.txt"}});
  RenameHooks hooks;
  hooks.before_publishing = [&] { write_text(b.dir / "y.txt", "intruder"); };
  auto run = run_rename_journal(b.home.env(), b.data, plan, std::nullopt, hooks);
  ASSERT_FALSE(run);
  EXPECT_NE(run.error().find(" \u2192 " + b.at("y.txt") + ": File exists (os error 17)"), std::string::npos)
      << run.error();
  EXPECT_EQ(read_text(b.dir / "a.txt"), "content of a.txt");
  EXPECT_EQ(read_text(b.dir / "b.txt"), "content of b.txt");
  EXPECT_EQ(read_text(b.dir / "y.txt"), "intruder");
  EXPECT_EQ(b.names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "y.txt"}));
  EXPECT_FALSE(fs::exists(b.data / kPendingJournalName));
}

TEST(RenameEngine, AFailedRollbackLeavesTheJournalForALaterRecovery) {
  Batch b;
  test_support::FaultEnv env(b.home.env());
  auto plan = b.plan({{b.at("a.txt"), "x.txt"}, {b.at("b.txt"), "y.txt"}});
  // Staging moves 1 and 2, publishing move 1, then move 2 fails, and so does the first move back.
  env.inject(test_support::FaultEnv::Op::RenameNoReplace, 4, test_support::FaultEnv::Fault::Io);
  env.inject(test_support::FaultEnv::Op::RenameNoReplace, 5, test_support::FaultEnv::Fault::Io);
  auto run = run_rename_journal(env, b.data, plan, std::nullopt);
  ASSERT_FALSE(run);
  EXPECT_NE(run.error().find(std::string(kRecoveryPending)), std::string::npos) << run.error();
  EXPECT_TRUE(fs::exists(b.data / kPendingJournalName));
  EXPECT_EQ(error_of(run_rename_journal(b.home.env(), b.data, plan, std::nullopt)), kRecoveryRequired);
  EXPECT_EQ(pending_rename_count(b.home.env(), b.data).value(), 2u);
  EXPECT_EQ(recover_pending_rename(b.home.env(), b.data).value(), 2u);
  EXPECT_EQ(b.names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(pending_rename_count(b.home.env(), b.data).value(), 0u);
  EXPECT_EQ(recover_pending_rename(b.home.env(), b.data).value(), 0u);
}

// A crash at every rename and journal write of a batch, then recovery: the
// batch is wholly at its sources or wholly at its targets, no staging name
// is left, and the undo journal exists exactly when the files are at targets.
TEST(RenameEngine, EveryInterruptionRecovers) {
  for (int nth = 1;; ++nth) {
    Batch b;
    test_support::FaultEnv env(b.home.env());
    auto plan = b.plan({{b.at("a.txt"), "b.txt"}, {b.at("b.txt"), "a.txt"}, {b.at("c.txt"), "d.txt"}});
    // Renames of files, then journal replaces: 3 staging, 3 publishing and the journal's own.
    env.inject(test_support::FaultEnv::Op::RenameNoReplace, nth, test_support::FaultEnv::Fault::Io);
    auto run = run_rename_journal(env, b.data, plan, std::nullopt);
    if (run) break;  // every rename was reached
    ASSERT_LT(nth, 20);
    auto recovered = recover_pending_rename(b.home.env(), b.data);
    ASSERT_TRUE(recovered) << nth << ": " << recovered.error();
    const auto names = b.names();
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"})) << nth;
    EXPECT_EQ(read_text(b.dir / "a.txt"), "content of a.txt") << nth;
    EXPECT_FALSE(fs::exists(b.data / kPendingJournalName));
    EXPECT_FALSE(fs::exists(b.data / kUndoJournalName));
  }
  for (int nth = 1;; ++nth) {
    Batch b;
    test_support::FaultEnv env(b.home.env());
    auto plan = b.plan({{b.at("a.txt"), "b.txt"}, {b.at("b.txt"), "a.txt"}, {b.at("c.txt"), "d.txt"}});
    env.inject(test_support::FaultEnv::Op::Rename, nth, test_support::FaultEnv::Fault::Io);
    auto run = run_rename_journal(env, b.data, plan, std::nullopt);
    if (run) break;
    ASSERT_LT(nth, 20);
    auto recovered = recover_pending_rename(b.home.env(), b.data);
    ASSERT_TRUE(recovered) << nth << ": " << recovered.error();
    const bool at_targets = fs::exists(b.dir / "d.txt");
    EXPECT_EQ(b.names(), at_targets ? (std::vector<std::string>{"a.txt", "b.txt", "d.txt"})
                                    : (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}))
        << nth;
    EXPECT_EQ(read_text(b.dir / "a.txt"), at_targets ? "content of b.txt" : "content of a.txt") << nth;
    EXPECT_EQ(fs::exists(b.data / kUndoJournalName), at_targets) << nth;
    EXPECT_FALSE(fs::exists(b.data / kPendingJournalName));
  }
}

TEST(RenameEngine, VolumesAndIdentities) {
  Batch b;
  auto plan = b.plan({{b.at("a.txt"), "x.txt"}});
  EXPECT_TRUE(check_rename_volume(b.home.env(), plan));
  fs::create_hard_link(b.dir / "a.txt", b.home.outside() / "a-again.txt");
  EXPECT_EQ(error_of(check_rename_volume(b.home.env(), plan)), "Protected hard-linked file");
  EXPECT_EQ(capture_file_identity(b.home.env(), b.dir / "none.txt").value(), std::nullopt);
  EXPECT_EQ(error_of(capture_file_identity(b.home.env(), b.dir)), std::string(kCannotVerifyIdentity) + b.dir.string());
}

}  // namespace
}  // namespace native_runtime::batch_rename
