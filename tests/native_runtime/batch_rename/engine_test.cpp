/*
 * Runs the rename engine on real files in a temporary home and checks what is left on disk after
 * success, failure and recovery. Each test builds a Batch, turns entries into a plan, runs it with
 * the journals in the data folder, and then looks at names, contents and the pending and undo
 * journals. Failures come from a FaultEnv that makes the nth rename fail, from a hook that writes
 * a file in the middle of the run, or from the file system itself. Where a run leaves work behind,
 * recovery goes through the plain Env, as a later process without the fault would.
 */
#include "native_runtime/batch_rename/engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "payload/write.h"
#include "support/fault_env.h"
#include "support/file_text.h"
#include "support/ntfs_mount.h"
#include "support/temp_home.h"

namespace native_runtime::batch_rename {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

// Gives success a text of its own, so one EXPECT_EQ covers both outcomes and a wrong one prints
// the actual error.
template <class T>
std::string error_of(const base::Result<T>& result) {
  return result ? std::string("passes") : result.error();
}
std::string error_of(const base::Status& status) { return status ? std::string("passes") : status.error(); }

// The members are set up in order, and both paths come from home, so home has to stay first. Only
// the files folder is created here; a test that writes to the data folder itself must make it
// first.
struct Batch {
  test_support::TempHome home{"rename-engine"};
  fs::path data = home.data_home() / "app";
  fs::path dir = home.documents() / "files";
  Batch() {
    fs::create_directories(dir);
    for (auto name : {"a.txt", "b.txt", "c.txt"}) write_text(dir / name, std::string("content of ") + name);
  }
  // For entries that are expected to be valid. Tests that want to show the error text call
  // validate_rename_entries() themselves.
  std::vector<PlannedRename> plan(const std::vector<Entry>& entries) {
    return validate_rename_entries(home.env(), entries).value();
  }
  std::string at(std::string_view name) const { return (dir / name).string(); }
  // Lists hidden names as well, so a staging file left behind fails every comparison with this
  // list. It sorts because a directory iterator promises no order.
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
  // The two names are the same before and after a swap, so only the contents can show that it took
  // place.
  EXPECT_EQ(read_text(b.dir / "b.txt"), "content of a.txt");
  EXPECT_EQ(read_text(b.dir / "d.txt"), "content of c.txt");
  EXPECT_EQ(b.names(), (std::vector<std::string>{"a.txt", "b.txt", "d.txt"}));
  EXPECT_FALSE(fs::exists(b.data / kPendingJournalName));
  auto undo = load_undo_journal(b.home.env(), b.data);
  ASSERT_TRUE(undo && *undo);
  ASSERT_EQ((*undo)->entries.size(), 3u);
  // Undo entries run backwards: the first rename took a.txt to b.txt, so its undo starts at b.txt
  // and names a.txt.
  EXPECT_EQ((*undo)->entries[0].rename.path, b.at("b.txt"));
  EXPECT_EQ((*undo)->entries[0].rename.new_name, "a.txt");
  // "content of " is 11 bytes and "c.txt" is 5, which makes 16.
  EXPECT_EQ((*undo)->entries[2].bytes, 16u);
  EXPECT_TRUE((*undo)->entries[2].identity);
  // Position 0 pins the start of the stored text, so a change in key order or spacing fails here
  // even if the journal still loads.
  EXPECT_EQ(read_text(b.data / kUndoJournalName).find(R"({"entries":[{"rename":{"path":")"), 0u);
}

TEST(RenameEngine, AnIntruderAtATargetRollsTheBatchBack) {
  Batch b;
  auto plan = b.plan({{b.at("a.txt"), "x.txt"}, {b.at("b.txt"), "y.txt"}});
  RenameHooks hooks;
  // The file appears after the plan was validated, so the clash shows up as EEXIST from the move.
  // The checks below need the intruder to keep its content and both sources to be back.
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
  // With the fifth move failing as well, the rollback cannot finish, and the pending journal has
  // to stay as the record of where the files are.
  env.inject(test_support::FaultEnv::Op::RenameNoReplace, 5, test_support::FaultEnv::Fault::Io);
  auto run = run_rename_journal(env, b.data, plan, std::nullopt);
  ASSERT_FALSE(run);
  EXPECT_NE(run.error().find(std::string(kRecoveryPending)), std::string::npos) << run.error();
  EXPECT_TRUE(fs::exists(b.data / kPendingJournalName));
  // A new run is refused while a pending journal exists, even through an Env without faults.
  EXPECT_EQ(error_of(run_rename_journal(b.home.env(), b.data, plan, std::nullopt)), kRecoveryRequired);
  EXPECT_EQ(pending_rename_count(b.home.env(), b.data).value(), 2u);
  // Recovery returns the number of renames it settled, here both of the plan. A second call finds
  // no journal and returns 0 without an error, so it can be repeated.
  EXPECT_EQ(recover_pending_rename(b.home.env(), b.data).value(), 2u);
  EXPECT_EQ(b.names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(pending_rename_count(b.home.env(), b.data).value(), 0u);
  EXPECT_EQ(recover_pending_rename(b.home.env(), b.data).value(), 0u);
}

// A crash at every rename and journal write of a batch, then recovery: the
// batch is wholly at its sources or wholly at its targets, no staging name
// is left, and the undo journal exists exactly when the files are at targets.
TEST(RenameEngine, EveryInterruptionRecovers) {
  // Each round starts from a fresh batch and fails one later move. Three files take two moves
  // each, so rounds 1 to 6 fail and the seventh, whose fault is never reached, ends the loop.
  for (int nth = 1;; ++nth) {
    Batch b;
    test_support::FaultEnv env(b.home.env());
    auto plan = b.plan({{b.at("a.txt"), "b.txt"}, {b.at("b.txt"), "a.txt"}, {b.at("c.txt"), "d.txt"}});
    // Renames of files, then journal replaces: 3 staging, 3 publishing and the journal's own.
    env.inject(test_support::FaultEnv::Op::RenameNoReplace, nth, test_support::FaultEnv::Fault::Io);
    auto run = run_rename_journal(env, b.data, plan, std::nullopt);
    if (run) break;  // every rename was reached
    // Keeps the loop finite should a run never succeed.
    ASSERT_LT(nth, 20);
    auto recovered = recover_pending_rename(b.home.env(), b.data);
    ASSERT_TRUE(recovered) << nth << ": " << recovered.error();
    const auto names = b.names();
    // A failed move of a file may end only at the sources, so unlike the loop below there is no
    // second accepted outcome, and no undo journal may exist.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"})) << nth;
    EXPECT_EQ(read_text(b.dir / "a.txt"), "content of a.txt") << nth;
    EXPECT_FALSE(fs::exists(b.data / kPendingJournalName));
    EXPECT_FALSE(fs::exists(b.data / kUndoJournalName));
  }
  for (int nth = 1;; ++nth) {
    Batch b;
    test_support::FaultEnv env(b.home.env());
    auto plan = b.plan({{b.at("a.txt"), "b.txt"}, {b.at("b.txt"), "a.txt"}, {b.at("c.txt"), "d.txt"}});
    // These faults hit the replaces that store the journal, not the moves of the files. Depending
    // on which one fails, the batch may end at either side, and both are accepted as long as
    // everything agrees.
    env.inject(test_support::FaultEnv::Op::Rename, nth, test_support::FaultEnv::Fault::Io);
    auto run = run_rename_journal(env, b.data, plan, std::nullopt);
    if (run) break;
    ASSERT_LT(nth, 20);
    auto recovered = recover_pending_rename(b.home.env(), b.data);
    ASSERT_TRUE(recovered) << nth << ": " << recovered.error();
    // d.txt tells the two ends apart, since a.txt and b.txt exist at both because of the swap.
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
  // The second name is outside the batch folder, so it can be noticed only through the file's link
  // count. The plan that passed above is now refused.
  fs::create_hard_link(b.dir / "a.txt", b.home.outside() / "a-again.txt");
  EXPECT_EQ(error_of(check_rename_volume(b.home.env(), plan)), "Protected hard-linked file");
  // A missing file is a success with no identity, while a folder is an error. Callers have to tell
  // the two apart.
  EXPECT_EQ(capture_file_identity(b.home.env(), b.dir / "none.txt").value(), std::nullopt);
  EXPECT_EQ(error_of(capture_file_identity(b.home.env(), b.dir)), std::string(kCannotVerifyIdentity) + b.dir.string());
}

TEST(RenameEngine, ASwapMovesOnlyWithoutReplacing) {
  // Neither file of a swap can go straight to its target without replacing the other, so both
  // first move to staging names.
  Batch b;
  test_support::FaultEnv env(b.home.env());
  auto plan = b.plan({{b.at("a.txt"), "b.txt"}, {b.at("b.txt"), "a.txt"}});
  ASSERT_TRUE(run_rename_journal(env, b.data, plan, std::nullopt));
  EXPECT_EQ(read_text(b.dir / "a.txt"), "content of b.txt");
  EXPECT_EQ(read_text(b.dir / "b.txt"), "content of a.txt");
  int moves = 0;
  for (const auto& line : env.accesses()) {
    // The trailing space matters: "rename " does not match a "rename-no-replace " line, so the two
    // kinds are told apart.
    if (line.starts_with("rename-no-replace ")) ++moves;
    // Only the journals are replaced, and nothing is linked.
    if (line.starts_with("rename ")) EXPECT_TRUE(line.starts_with("rename " + b.data.string() + "/")) << line;
    EXPECT_FALSE(line.starts_with("link ")) << line;
  }
  // Two files, each moved once to its staging name and once to its target.
  EXPECT_EQ(moves, 4);
}

// 120 characters outside the BMP are 240 UTF-16 units, which the name rule
// takes, and 480 bytes, which no Linux file system does.
TEST(RenameEngine, ANameTooLongForTheFileSystemRollsBack) {
  Batch b;
  std::string name;
  for (int i = 0; i < 120; ++i) name += "\U0001F600";
  auto plan = validate_rename_entries(b.home.env(), {{b.at("a.txt"), "x.txt"}, {b.at("b.txt"), name}});
  ASSERT_TRUE(plan) << plan.error();
  auto run = run_rename_journal(b.home.env(), b.data, *plan, std::nullopt);
  ASSERT_FALSE(run);
  // The error gives the staging path as the source, so the long name is first met when publishing,
  // with both files already staged. That is why a rollback is needed at all.
  EXPECT_TRUE(run.error().starts_with(b.at(".plovarix-rename-"))) << run.error();
  EXPECT_TRUE(run.error().ends_with(" \u2192 " + b.at(name) + ": File name too long (os error 36)")) << run.error();
  EXPECT_EQ(b.names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_FALSE(fs::exists(b.data / kPendingJournalName));
  // Nothing was renamed in the end, so there must be nothing to undo.
  EXPECT_FALSE(fs::exists(b.data / kUndoJournalName));
}

TEST(RenameEngine, LetterCaseOnACaseSensitiveFileSystem) {
  Batch b;
  // b.txt already exists here, and a check that ignored case would take B.txt for the same name.
  ASSERT_TRUE(run_rename_journal(b.home.env(), b.data, b.plan({{b.at("a.txt"), "B.txt"}}), std::nullopt));
  EXPECT_EQ(read_text(b.dir / "B.txt"), "content of a.txt");
  EXPECT_EQ(read_text(b.dir / "b.txt"), "content of b.txt");
  ASSERT_TRUE(run_rename_journal(b.home.env(), b.data, b.plan({{b.at("c.txt"), "C.TXT"}}), std::nullopt));
  // The sort compares bytes, which puts capitals before small letters.
  EXPECT_EQ(b.names(), (std::vector<std::string>{"B.txt", "C.TXT", "b.txt"}));
}

TEST(RenameEngine, RecoveryStopsAtAFileFoundAtNeitherEnd) {
  Batch b;
  fs::create_directories(b.data);
  // The identity is taken before the file is moved away, as a real journal would have recorded it.
  // The file keeps its inode through the renames below, so it can still be recognised.
  const auto identity = capture_file_identity(b.home.env(), b.dir / "a.txt").value().value();
  const Journal journal{
      1, Phase::Staging, false, {Move{b.dir / "a.txt", b.dir / ".plovarix-rename-1-2-0", b.dir / "x.txt", identity}}};
  ASSERT_TRUE(write_rename_journal(b.home.env(), b.data / kPendingJournalName, journal));
  fs::rename(b.dir / "a.txt", b.dir / "elsewhere.txt");
  // With the file at neither its source nor its staging name, recovery reports an error and does
  // not guess. The journal stays, so the one rename is still pending.
  EXPECT_EQ(error_of(recover_pending_rename(b.home.env(), b.data)),
            std::string(kChangedOrMissing) + b.at(".plovarix-rename-1-2-0"));
  EXPECT_EQ(pending_rename_count(b.home.env(), b.data).value(), 1u);
  // Back at its temporary name, the file goes home and the journal goes.
  fs::rename(b.dir / "elsewhere.txt", b.dir / ".plovarix-rename-1-2-0");
  // The journal is in the staging phase, so the file goes back to a.txt and not on to x.txt.
  EXPECT_EQ(recover_pending_rename(b.home.env(), b.data).value(), 1u);
  EXPECT_EQ(read_text(b.dir / "a.txt"), "content of a.txt");
  EXPECT_FALSE(fs::exists(b.data / kPendingJournalName));
}

TEST(RenameEngine, OnlyKernelFileSystemsThatKeepInodes) {
  Batch b;
  // tmpfs is one of them.
  char shm_template[] = "/dev/shm/plovarix-rename-XXXXXX";
  // mkdtemp writes the final name into the array, which is why it is not a string constant. The
  // folder lies outside the temporary home and has to be removed by hand below.
  if (!::mkdtemp(shm_template)) GTEST_SKIP() << "no /dev/shm here";
  const fs::path shm = shm_template;
  write_text(shm / "a.txt", "in memory");
  auto on_tmpfs = validate_rename_entries(b.home.env(), {{(shm / "a.txt").string(), "b.txt"}});
  ASSERT_TRUE(on_tmpfs) << on_tmpfs.error();
  EXPECT_EQ(error_of(check_rename_volume(b.home.env(), *on_tmpfs)), "passes");
  EXPECT_EQ(error_of(run_rename_journal(b.home.env(), b.data, *on_tmpfs, std::nullopt)), "passes");
  EXPECT_EQ(read_text(shm / "b.txt"), "in memory");
  fs::remove_all(shm);

  // ntfs-3g is FUSE, refused before anything is written.
  test_support::NtfsMount ntfs(b.home.outside() / "ntfs");
  // The tmpfs half has run by now, but without the mount the whole test is still reported as
  // skipped.
  if (!ntfs.ok()) GTEST_SKIP() << ntfs.why_not();
  write_text(ntfs.point() / "a.txt", "on ntfs");
  auto on_fuse = validate_rename_entries(b.home.env(), {{(ntfs.point() / "a.txt").string(), "b.txt"}});
  ASSERT_TRUE(on_fuse) << on_fuse.error();
  EXPECT_EQ(error_of(check_rename_volume(b.home.env(), *on_fuse)), kRequiresNtfs);
  // The run makes the volume check itself, so a caller that leaves out check_rename_volume() is
  // refused as well, with the file in place and no journal written.
  EXPECT_EQ(error_of(run_rename_journal(b.home.env(), b.data, *on_fuse, std::nullopt)), kRequiresNtfs);
  EXPECT_TRUE(fs::exists(ntfs.point() / "a.txt"));
  EXPECT_FALSE(fs::exists(b.data / kPendingJournalName));
}

}  // namespace
}  // namespace native_runtime::batch_rename
