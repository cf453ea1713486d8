// The engine killed at every mutating call of a batch, and of the recovery
// that follows, with and without a power loss that drops every rename and
// write not made durable by a sync.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "crash_env.h"
#include "native_runtime/batch_rename/engine.h"

namespace native_runtime::batch_rename {
namespace {

namespace fs = std::filesystem;
using rename_test::CrashDisk;
using rename_test::CrashEnv;
using rename_test::Killed;

using Names = std::vector<std::string>;

const fs::path kDocs = "/home/user/docs";
const fs::path kPictures = "/home/user/pictures";
// Not there yet: the run makes it.
const fs::path kData = "/home/user/.local/share/app";

// Five moves over two folders; a.txt and b.txt swap.
struct Scene {
  CrashDisk disk;
  std::vector<PlannedRename> plan{{kDocs / "a.txt", kDocs / "b.txt"},
                                  {kDocs / "b.txt", kDocs / "a.txt"},
                                  {kDocs / "c.txt", kDocs / "f.txt"},
                                  {kPictures / "d.jpg", kPictures / "g.jpg"},
                                  {kPictures / "e.jpg", kPictures / "h.jpg"}};
  Scene() {
    for (const auto& [path, text] : {std::pair{kDocs / "a.txt", "A"},
                                     {kDocs / "b.txt", "B"},
                                     {kDocs / "c.txt", "C"},
                                     {kPictures / "d.jpg", "D"},
                                     {kPictures / "e.jpg", "E"}})
      disk.write(path, text);
  }
};

enum class Loss { Kill, Power };

struct Contents {
  Names docs, pictures;
  std::vector<std::string> texts;
};
const Contents kAtSources{{"a.txt", "b.txt", "c.txt"}, {"d.jpg", "e.jpg"}, {"A", "B", "C", "D", "E"}};
const Contents kAtTargets{{"a.txt", "b.txt", "f.txt"}, {"g.jpg", "h.jpg"}, {"B", "A", "C", "D", "E"}};

std::vector<std::string> texts_of(const CrashDisk& disk) {
  std::vector<std::string> out;
  for (const auto& name : disk.names(kDocs)) out.push_back(disk.content(kDocs / name).value_or("?"));
  for (const auto& name : disk.names(kPictures)) out.push_back(disk.content(kPictures / name).value_or("?"));
  return out;
}

// Wholly at the sources or wholly at the targets, no staging name left, no
// pending journal, and the undo journal of the batch exactly when the files
// are at their targets.
void expect_settled(const CrashDisk& disk, const std::string& undo_text, const std::string& trace) {
  const Names docs = disk.names(kDocs);
  const Names pictures = disk.names(kPictures);
  const bool at_targets = docs == kAtTargets.docs;
  const Contents& expected = at_targets ? kAtTargets : kAtSources;
  EXPECT_EQ(docs, expected.docs) << trace;
  EXPECT_EQ(pictures, expected.pictures) << trace;
  EXPECT_EQ(texts_of(disk), expected.texts) << trace;
  EXPECT_EQ(disk.content(kData / kPendingJournalName), std::nullopt) << trace;
  EXPECT_EQ(disk.content(kData / kUndoJournalName), at_targets ? std::optional(undo_text) : std::nullopt) << trace;
}

void crash(CrashDisk& disk, Loss loss) {
  if (loss == Loss::Power) disk.lose_power();
}

// Settled, and still settled when the power goes after the call returned:
// what it did must be on disk by then.
void expect_settled_for_good(CrashDisk& disk, Loss loss, const std::string& undo_text, const std::string& trace) {
  expect_settled(disk, undo_text, trace);
  if (loss == Loss::Kill) return;
  disk.lose_power();
  expect_settled(disk, undo_text, trace + ", power lost after");
}

std::string name_of(Loss loss) { return loss == Loss::Kill ? "kill" : "power loss"; }

// Runs the recovery on a copy of `disk` and counts its mutating calls.
int recovery_calls(const CrashDisk& disk) {
  CrashDisk copy = disk;
  CrashEnv env(copy);
  EXPECT_TRUE(recover_pending_rename(env, kData));
  return env.mutations();
}

void crash_at_every_call(Loss loss) {
  Scene clean;
  int calls = 0;
  {
    CrashEnv env(clean.disk);
    ASSERT_TRUE(run_rename_journal(env, kData, clean.plan, std::nullopt));
    calls = env.mutations();
  }
  const std::string undo_text = clean.disk.content(kData / kUndoJournalName).value();
  expect_settled_for_good(clean.disk, loss, undo_text, "clean run");
  EXPECT_EQ(clean.disk.names(kDocs), kAtTargets.docs);
  ASSERT_GT(calls, 30);

  for (int n = 1; n <= calls; ++n) {
    const std::string trace = name_of(loss) + " at call " + std::to_string(n);
    Scene scene;
    {
      CrashEnv env(scene.disk, n);
      EXPECT_THROW(base::ignore_result(run_rename_journal(env, kData, scene.plan, std::nullopt), "killed"), Killed)
          << trace;
    }
    crash(scene.disk, loss);
    const CrashDisk interrupted = scene.disk;
    {
      CrashEnv env(scene.disk);
      auto recovered = recover_pending_rename(env, kData);
      ASSERT_TRUE(recovered) << trace << ": " << recovered.error();
    }
    expect_settled_for_good(scene.disk, loss, undo_text, trace);

    const int recovery = recovery_calls(interrupted);
    for (int m = 1; m <= recovery; ++m) {
      const std::string again = trace + ", then in recovery at call " + std::to_string(m);
      CrashDisk disk = interrupted;
      {
        CrashEnv env(disk, m);
        EXPECT_THROW(base::ignore_result(recover_pending_rename(env, kData), "killed"), Killed) << again;
      }
      crash(disk, loss);
      CrashEnv env(disk);
      auto recovered = recover_pending_rename(env, kData);
      ASSERT_TRUE(recovered) << again << ": " << recovered.error();
      expect_settled_for_good(disk, loss, undo_text, again);
    }
  }
}

// A publishing move fails, and the rollback that follows at once is
// interrupted at every call; the next recovery finishes it.
void crash_in_the_rollback(Loss loss) {
  int calls = 0;
  std::string error;
  {
    Scene scene;
    CrashEnv env(scene.disk);
    env.fail_move(7);  // five staging moves, then the second publishing move
    auto run = run_rename_journal(env, kData, scene.plan, std::nullopt);
    ASSERT_FALSE(run);
    error = run.error();
    calls = env.mutations();
    expect_settled_for_good(scene.disk, loss, "", "rolled back at once");
  }
  EXPECT_TRUE(error.starts_with((kDocs / kTemporaryPrefix).string())) << error;
  EXPECT_TRUE(error.ends_with(" \u2192 " + (kDocs / "a.txt").string() + ": Input/output error (os error 5)")) << error;
  for (int n = 1; n <= calls; ++n) {
    const std::string trace = name_of(loss) + " at call " + std::to_string(n) + " of a failed run";
    Scene scene;
    {
      CrashEnv env(scene.disk, n);
      env.fail_move(7);
      try {
        auto run = run_rename_journal(env, kData, scene.plan, std::nullopt);
        // Killed only after the run had ended: nothing is left to do.
        EXPECT_FALSE(run) << trace;
      } catch (const Killed&) {
      }
    }
    crash(scene.disk, loss);
    CrashEnv env(scene.disk);
    auto recovered = recover_pending_rename(env, kData);
    ASSERT_TRUE(recovered) << trace << ": " << recovered.error();
    expect_settled_for_good(scene.disk, loss, "", trace);
  }
}

TEST(RenameCrash, KilledAtEveryCallOfARunAndOfItsRecovery) { crash_at_every_call(Loss::Kill); }

TEST(RenameCrash, PowerLostAtEveryCallOfARunAndOfItsRecovery) { crash_at_every_call(Loss::Power); }

TEST(RenameCrash, KilledAtEveryCallOfAnImmediateRollback) { crash_in_the_rollback(Loss::Kill); }

TEST(RenameCrash, PowerLostAtEveryCallOfAnImmediateRollback) { crash_in_the_rollback(Loss::Power); }

}  // namespace
}  // namespace native_runtime::batch_rename
