// The output publisher on the in-memory environment: every step of staging
// and publishing failed in turn, and folders held open through renames; on
// the real disk, the leftovers of ended processes and the causes of a failed
// write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "os/files.h"
#include "os/outputs.h"
#include "os/process.h"
#include "os/system_env.h"
#include "test_support.h"
#include "support/fake_env.h"

namespace {

using test_support::FakeEnv;
using Op = FakeEnv::Op;
using Fault = FakeEnv::Fault;
using os_test::write_text;

// Makes the folder when it is missing. The result is shared because StagedFile and StagedFolder
// take the folder in that form; null means it could not be opened.
std::shared_ptr<os::Folder> open(FakeEnv& env, const char* path) {
  auto folder = env.open_folder(path, {.create = true});
  return folder ? std::shared_ptr<os::Folder>(std::move(*folder)) : nullptr;
}

// Stages "content" and publishes it as out.txt, or out_1.txt ... when taken.
os::OsResult<std::string> stage_and_publish(FakeEnv& env, bool numbered) {
  auto folder = open(env, "/home/user/out");
  // The helper above drops the cause, so any failure to open is reported as ENOENT here.
  if (!folder) return os::os_fail(ENOENT);
  // From here on each early return drops `staged`, and the drop removes the hidden .out.tmp. That
  // is why the error paths below need no cleanup of their own.
  os::StagedFile staged(folder, ".out.tmp");
  auto file = staged.create(0666);
  if (!file) return std::unexpected(file.error());
  if (auto wrote = os::write_all(**file, "content"); !wrote) return std::unexpected(wrote.error());
  // Content is written, synced and closed before any publishing, so the final name can only ever
  // show a complete file.
  if (auto synced = (*file)->sync(); !synced) return std::unexpected(synced.error());
  if (auto closed = (*file)->close(); !closed) return std::unexpected(closed.error());
  if (numbered) {
    // The function gives the name for each try: 0 is out.txt, 1 is out_1.txt, 2 is out_2.txt. A
    // taken name moves on to the next number instead of failing.
    return staged.publish_numbered([](unsigned n) { return n == 0 ? "out.txt" : "out_" + std::to_string(n) + ".txt"; }, 3);
  }
  if (auto published = staged.publish("out.txt"); !published) return std::unexpected(published.error());
  return std::string("out.txt");
}

TEST(FakeFolders, FollowTheirFolderThroughARenameAndNeverALink) {
  FakeEnv env;
  env.make_directory("/home/user/a");
  auto folder = env.open_folder("/home/user/a", {});
  ASSERT_TRUE(folder);
  // The held handle stands for the folder, not for its path. After the rename the old path becomes
  // a link, so a handle that looked its path up again would miss /home/user/b.
  ASSERT_TRUE(env.rename("/home/user/a", "/home/user/b"));
  env.make_link("/home/user/a", "/home/user/elsewhere");
  auto file = (*folder)->create_file("x", 0666);
  ASSERT_TRUE(file);
  ASSERT_TRUE(os::write_all(**file, "x"));
  ASSERT_TRUE((*file)->close());
  EXPECT_EQ(env.content("/home/user/b/x"), "x");
  EXPECT_EQ(env.mode("/home/user/b/x"), 0644u);  // less the umask
  EXPECT_EQ((*folder)->location()->string(), "/home/user/b");

  // The old path is now a link to a target that was never made. Without following, the link itself
  // is refused with ELOOP; with following, the missing target gives ENOENT.
  EXPECT_EQ(env.open_folder("/home/user/a", {}).error().code, ELOOP);
  EXPECT_TRUE(env.open_folder("/home/user/a", {.follow = os::Follow::Yes}).error().code == ENOENT);
  // A held folder opens only names inside itself; ".." would climb out of it.
  EXPECT_EQ((*folder)->open_folder("..", false).error().code, EINVAL);
  EXPECT_EQ((*folder)->create_file("x", 0600).error().code, EEXIST);
  // A hard link never replaces a name, which is what publishing without overwriting rests on: the
  // second call for "y" gets EEXIST. Both names then lead to the same inode.
  ASSERT_TRUE((*folder)->link("x", **folder, "y"));
  EXPECT_EQ((*folder)->link("x", **folder, "y").error().code, EEXIST);
  EXPECT_EQ((*folder)->file_info("x", os::Follow::No)->inode, (*folder)->file_info("y", os::Follow::No)->inode);
}

// Takes each step of stage_and_publish and makes its first call fail, with and without numbering.
// Whether the publish then succeeds is left open; what is checked is that the folder holds either
// one complete file under the returned name or nothing, with no hidden leftover.
TEST(FakeFolders, PublishingAtEveryFaultLeavesNothingOrOneWholeFile) {
  for (bool numbered : {false, true}) {
    for (Op op : {Op::OpenFolder, Op::CreateFile, Op::Write, Op::Sync, Op::Close, Op::Link, Op::Remove}) {
      for (Fault fault : {Fault::NoSpace, Fault::Io, Fault::ShortWrite, Fault::Exists}) {
        // Leaves out ShortWrite for every step but Write, where alone it has a meaning. Write
        // still runs with all four faults, so there are 7 x 3 + 1 = 22 runs for each value of
        // `numbered`.
        if ((fault == Fault::ShortWrite) != (op == Op::Write) && fault == Fault::ShortWrite) continue;
        SCOPED_TRACE(testing::Message() << "numbered " << numbered << ", op " << static_cast<int>(op) << ", fault "
                                        << static_cast<int>(fault));
        // A new environment for each run, so neither files nor a fault that was not reached carry
        // over into the next.
        FakeEnv env;
        env.inject(op, 1, fault);
        auto published = stage_and_publish(env, numbered);
        // Listed after stage_and_publish has returned, when the staged file has been dropped and
        // has had its chance to clean up.
        const auto names = env.names("/home/user/out");
        if (published) {
          // A link that reports EEXIST looks like a taken name. The numbered form therefore goes
          // on to out_1.txt although out.txt is not there, while the plain form fails.
          const std::string expected = (op == Op::Link && fault == Fault::Exists && numbered) ? "out_1.txt" : "out.txt";
          EXPECT_EQ(*published, expected);
          EXPECT_EQ(env.content("/home/user/out/" + *published), "content");
          // Only a failed removal of the hidden name may leave it, and the
          // drop takes it on its second try.
          EXPECT_EQ(names, std::vector<std::string>{*published});
        } else {
          EXPECT_TRUE(names.empty()) << names.front();
        }
      }
    }
  }
}

TEST(FakeFolders, ANameTakenAfterTheCheckIsNeverReplaced) {
  FakeEnv env;
  env.write("/home/user/out/out.txt", "someone else's");
  auto published = stage_and_publish(env, false);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().code, EEXIST);
  EXPECT_EQ(env.content("/home/user/out/out.txt"), "someone else's");
  // The other file is alone in the folder, so the hidden staging name went away with the failed
  // publish.
  EXPECT_EQ(env.names("/home/user/out"), std::vector<std::string>{"out.txt"});
  // The same folder with numbering: try 0 finds out.txt taken and try 1 publishes out_1.txt.
  auto next = stage_and_publish(env, true);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, "out_1.txt");
}

TEST(FakeFolders, AFolderPublishesWholeOrNotAtAll) {
  FakeEnv env;
  auto folder = open(env, "/home/user/out");
  ASSERT_TRUE(folder);
  auto staging = folder->make_folder(".bundle.tmp", 0700);
  ASSERT_TRUE(staging);
  ASSERT_TRUE((*staging)->create_file("a.md", 0666));
  // An empty folder is the telling case, since a plain rename may replace an empty directory.
  // Publishing has to refuse it with EEXIST.
  env.make_directory("/home/user/out/taken");
  EXPECT_EQ(os::publish_folder_no_replace(*folder, ".bundle.tmp", "taken").error().code, EEXIST);
  // The fault hits the next rename only. The staged folder must survive that failure, because the
  // same .bundle.tmp is published by the call after it.
  env.inject(Op::RenameNoReplace, 1, Fault::Io);
  EXPECT_EQ(os::publish_folder_no_replace(*folder, ".bundle.tmp", "bundle").error().code, EIO);
  ASSERT_TRUE(os::publish_folder_no_replace(*folder, ".bundle.tmp", "bundle"));
  EXPECT_TRUE(env.exists("/home/user/out/bundle/a.md"));
  // The folder still holds a.md, so removing it has to go through its contents. The neighbour
  // "taken" must stay.
  os::remove_tree(*folder, "bundle");
  EXPECT_EQ(env.names("/home/user/out"), std::vector<std::string>{"taken"});
}

TEST(FakeFolders, APrivateFolderIsMadeWithItsMissingParentsAndNeverThroughALink) {
  FakeEnv env;
  env.make_directory("/home/user/real");
  env.make_link("/home/user/linked", "/home/user/real");
  // A link in the middle of the path is followed, so the missing folders are made below
  // /home/user/real. Each one made on the way is private, not just the last.
  auto made = os::open_private_folder(env, "/home/user/linked/a/b");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ((*made)->location()->string(), "/home/user/real/a/b");
  EXPECT_EQ(env.mode("/home/user/real/a"), 0700u);
  EXPECT_EQ(env.mode("/home/user/real/a/b"), 0700u);
  // Opening it again is no error: a folder that already exists as a private one is accepted.
  EXPECT_TRUE(os::open_private_folder(env, "/home/user/real/a/b"));
  // Here the link is the last component, and it is refused even though it leads to a folder that
  // would be fine by itself.
  env.make_link("/home/user/real/c", "/home/user/real/a");
  EXPECT_EQ(os::open_private_folder(env, "/home/user/real/c").error().code, ELOOP);
}

// Makes the staged folder with "v" holding "new" in it.
os::OsStatus stage_version(os::StagedFolder& staged) {
  // create comes first because contents() is the folder it makes. An error from any step is handed
  // on unchanged.
  if (auto made = staged.create(0755); !made) return made;
  auto file = staged.contents().create_file("v", 0644);
  if (!file) return std::unexpected(file.error());
  if (auto wrote = os::write_all(**file, "new"); !wrote) return wrote;
  // The result of close is the result of the whole step, since a write error may show up only at
  // close.
  return (*file)->close();
}

TEST(FakeFolders, AnInstallSwapsIntoPlaceOrLeavesThePreviousOne) {
  // Each step of the swap failed in turn (step 0: none): the runtime at
  // "app" is the old one or the new one, never missing, and the previous
  // one is aside only after a swap that happened.
  struct Run {
    // Which rename of the swap fails, counted from 1: the first moves "app" aside, the second puts
    // the staged folder in its place. 0 means no fault.
    int nth;
    Fault fault;
  };
  std::vector<Run> runs{{0, Fault::Io}};
  // Two renames with three faults each, and the run without a fault, make seven runs.
  for (int nth : {1, 2}) {
    for (Fault fault : {Fault::NoSpace, Fault::Io, Fault::Exists}) runs.push_back({nth, fault});
  }
  for (const Run& run : runs) {
    SCOPED_TRACE(testing::Message() << "rename #" << run.nth << ", fault " << static_cast<int>(run.fault));
    FakeEnv env;
    env.write("/home/user/rt/app/v", "old");
    auto folder = open(env, "/home/user/rt");
    ASSERT_TRUE(folder);
    {
      // Lives in a scope of its own so that it is dropped before the folder is listed below.
      os::StagedFolder staged(folder, "app.staging");
      ASSERT_TRUE(stage_version(staged));
      // Set after staging, so that the count begins with the renames of the swap.
      if (run.nth > 0) env.inject(Op::RenameNoReplace, run.nth, run.fault);
      auto swapped = staged.swap_into("app", "app.previous");
      if (run.nth == 0) {
        ASSERT_TRUE(swapped);
        EXPECT_TRUE(*swapped);
      } else {
        ASSERT_FALSE(swapped);
        // A failure names its step. When the second rename fails, "app" has already been moved
        // aside, so the swap has to bring it back; the checks after this scope find "old" at "app"
        // and no app.previous.
        EXPECT_EQ(swapped.error().step, run.nth == 1 ? os::SwapStep::MoveAside : os::SwapStep::Place);
        EXPECT_EQ(swapped.error().error.code,
                  run.fault == Fault::Exists ? EEXIST : run.fault == Fault::Io ? EIO : ENOSPC);
      }
    }
    if (run.nth == 0) {
      EXPECT_EQ(env.names("/home/user/rt"), (std::vector<std::string>{"app", "app.previous"}));
      EXPECT_EQ(env.content("/home/user/rt/app.previous/v"), "old");
      EXPECT_EQ(env.content("/home/user/rt/app/v"), "new");
    } else {
      // The staged folder went with its drop.
      EXPECT_EQ(env.names("/home/user/rt"), std::vector<std::string>{"app"});
      EXPECT_EQ(env.content("/home/user/rt/app/v"), "old");
    }
  }
}

TEST(FakeFolders, ASwapNeverReplacesABackupOrAName) {
  FakeEnv env;
  env.write("/home/user/rt/tool", "old");
  env.write("/home/user/rt/tool.previous", "someone else's");
  env.write("/home/user/rt/tool.part", "new");
  auto folder = open(env, "/home/user/rt");
  ASSERT_TRUE(folder);
  // An older backup already holds the name tool.previous, so the very first rename fails. The swap
  // stops there, before "tool" has been touched.
  auto swapped = os::swap_into_place(*folder, "tool.part", "tool", "tool.previous");
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().step, os::SwapStep::MoveAside);
  EXPECT_EQ(swapped.error().error.code, EEXIST);
  EXPECT_EQ(env.content("/home/user/rt/tool"), "old");
  EXPECT_EQ(env.content("/home/user/rt/tool.previous"), "someone else's");

  // Nothing there before: nothing is moved aside.
  ASSERT_TRUE(env.remove("/home/user/rt/tool"));
  ASSERT_TRUE(env.remove("/home/user/rt/tool.previous"));
  swapped = os::swap_into_place(*folder, "tool.part", "tool", "tool.previous");
  ASSERT_TRUE(swapped);
  // The value tells whether something was moved aside. False is still a success: tool.part became
  // "tool" and there is no backup to remove or restore.
  EXPECT_FALSE(*swapped);
  EXPECT_EQ(env.names("/home/user/rt"), std::vector<std::string>{"tool"});
  EXPECT_EQ(env.content("/home/user/rt/tool"), "new");
}

TEST(FakeFolders, ACopyIntoAnotherFolderIsWholeOrGone) {
  FakeEnv env;
  // The source is 0755 and the copies ask for 0644, so the mode check below shows that the mode
  // comes from the argument and not from the source.
  env.write("/home/user/from/lib.so", std::string(300000, 'x'), 0755);
  auto from = open(env, "/home/user/from");
  auto into = open(env, "/home/user/into");
  ASSERT_TRUE(from && into);
  // All rounds share one environment and one target name. A part left behind by one round would
  // show in the listing and also make the next round fail with EEXIST instead of ENOSPC.
  for (Op op : {Op::CreateFile, Op::Write, Op::Sync, Op::Close}) {
    env.inject(op, 1, Fault::NoSpace);
    EXPECT_EQ(os::copy_no_replace(*from, "lib.so", *into, "lib.so", 0644).error().code, ENOSPC);
    EXPECT_EQ(env.names("/home/user/into"), std::vector<std::string>{});
  }
  ASSERT_TRUE(os::copy_no_replace(*from, "lib.so", *into, "lib.so", 0644));
  EXPECT_EQ(env.content("/home/user/into/lib.so"), std::string(300000, 'x'));
  EXPECT_EQ(env.mode("/home/user/into/lib.so"), 0644u);
  // A complete copy is protected too: the second call refuses the name rather than writing over
  // it.
  EXPECT_EQ(os::copy_no_replace(*from, "lib.so", *into, "lib.so", 0644).error().code, EEXIST);
}

TEST(FakeFolders, AFileReadsFromAnyPlace) {
  FakeEnv env;
  env.write("/home/user/a.zip", "0123456789");
  auto folder = open(env, "/home/user");
  ASSERT_TRUE(folder);
  auto file = folder->open_file("a.zip");
  ASSERT_TRUE(file);
  EXPECT_EQ(*(*file)->size(), 10u);
  char buffer[4];
  // Asks for 4 bytes at offset 7 of 10, so 3 are left to give. At offset 10, the end, the count is
  // 0 and not an error.
  EXPECT_EQ(*(*file)->read_at(7, buffer), 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(*(*file)->read_at(10, buffer), 0u);
  // Starts at byte 0 although read_at was used before, so reading at an offset must not move the
  // file's own position.
  EXPECT_EQ(*(*file)->read_some(buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
}

// The id of a process that has ended and was reaped: no process has it now
// (until the system hands it out again, which takes a full round of ids).
int ended_process_id() {
  auto child = os::spawn({.program = "/bin/true"});
  EXPECT_TRUE(child);
  const int pid = child->pid();
  EXPECT_TRUE(child->wait());
  return pid;
}

TEST(StaleStaging, OnlyNamesOfOursWithAProcessIdThatIsGone) {
  // The check for a living process is passed in, so names can be tested with made-up ids and no
  // real processes.
  auto gone = [](int) { return false; };
  auto alive = [](int) { return true; };
  // The process id is found behind a kind of one or more words ("video", "audio-extract") and
  // needs at least one further part after it. That is why ".plovarix-video-4242" below is not
  // taken as a leftover.
  EXPECT_TRUE(os::is_stale_staging_name(".plovarix-video-4242-0.mkv", gone));
  EXPECT_TRUE(os::is_stale_staging_name(".plovarix-audio-extract-4242-17-0.mp3", gone));
  EXPECT_TRUE(os::is_stale_staging_name(".plovarix-ppt-render-4242-3", gone));
  EXPECT_TRUE(os::is_stale_staging_name(".plovarix-file-container-4242-0011223344556677.part", gone));
  EXPECT_FALSE(os::is_stale_staging_name(".plovarix-video-4242-0.mkv", alive));
  // A renamed user file awaiting recovery, and page-made ids, are never leftovers.
  EXPECT_FALSE(os::is_stale_staging_name(".plovarix-rename-4242-1-0", gone));
  EXPECT_FALSE(os::is_stale_staging_name(".plovarix-docx-4242-1.part", gone));
  // Not ours, or without a process id, or ours now.
  EXPECT_FALSE(os::is_stale_staging_name(".other-video-4242-0.mkv", gone));
  EXPECT_FALSE(os::is_stale_staging_name(".plovarix-video.mkv", gone));
  EXPECT_FALSE(os::is_stale_staging_name(".plovarix-video-4242", gone));
  // Process 1 and the test's own process are never counted as ended, even when the passed check
  // says they are gone.
  EXPECT_FALSE(os::is_stale_staging_name(".plovarix-video-1-0.mkv", gone));
  EXPECT_FALSE(os::is_stale_staging_name(".plovarix-video-" + std::to_string(::getpid()) + "-0.mkv", gone));
  EXPECT_FALSE(os::is_stale_staging_name("photo-4242-1.png", gone));
}

TEST(StaleStaging, TheFirstStagingInAFolderRemovesWhatAnEndedProcessLeft) {
  os_test::TempDir dir;
  os::SystemEnv env;
  const std::string ended = std::to_string(ended_process_id());
  const std::string mine = std::to_string(::getpid());
  write_text(dir.path() / (".plovarix-video-" + ended + "-0.mkv"), "cut");
  // A staged folder with something inside, so that the cleanup has to remove a whole tree and not
  // just files.
  std::filesystem::create_directories(dir.path() / (".plovarix-excel-render-" + ended + "-1") / "inside");
  write_text(dir.path() / (".plovarix-video-" + mine + "-9.mkv"), "running");
  write_text(dir.path() / (".plovarix-rename-" + ended + "-1-0"), "a user's file");
  write_text(dir.path() / "photo.png", "kept");
  auto folder = env.open_folder(dir.path(), {});
  ASSERT_TRUE(folder);
  std::shared_ptr<os::Folder> held = std::move(*folder);
  os::StagedFile staged(held, ".plovarix-test-" + mine + "-0");
  // The new name carries this process's id, so the cleanup that comes with this first staging
  // cannot take it for a leftover.
  ASSERT_TRUE(staged.create(0600));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  // A directory lists its entries in no fixed order, so they are sorted before comparing.
  std::sort(names.begin(), names.end());
  // Of six entries two are gone: the video and the excel-render folder of the ended process. The
  // rename file has the same ended id but holds a user's data, the other video belongs to a
  // running process, and photo.png is not a staging name.
  EXPECT_EQ(names, (std::vector<std::string>{".plovarix-rename-" + ended + "-1-0", ".plovarix-test-" + mine + "-0",
                                             ".plovarix-video-" + mine + "-9.mkv", "photo.png"}));
}

TEST(OutputFaultDetail, NamesWhatTheUserCanActOn) {
  os_test::TempDir dir;
  const std::string full = os::output_fault_detail(ENOSPC, dir.path(), 5000);
  // The part after the needed size depends on the disk, so only the start is compared. The 12
  // characters taken below are exactly ":no-space:1:".
  EXPECT_TRUE(full.starts_with(":no-space:5000:")) << full;
  EXPECT_EQ(os::output_fault_detail(EDQUOT, dir.path(), 1).substr(0, 12), ":no-space:1:");
  EXPECT_EQ(os::output_fault_detail(EROFS, dir.path(), 1), ":read-only");
  EXPECT_EQ(os::output_fault_detail(EACCES, dir.path(), 1), ":read-only");
  // ENOENT means a missing folder only if the folder really is not there. For a folder that exists
  // the same code gives no detail.
  EXPECT_EQ(os::output_fault_detail(ENOENT, dir.path() / "gone", 1), ":folder-missing");
  EXPECT_EQ(os::output_fault_detail(ENOENT, dir.path(), 1), "");
  EXPECT_EQ(os::output_fault_detail(EINVAL, dir.path(), 1), "");
  // The code is read back from the "(os error 30)" at the end of the message, 30 being EROFS on
  // Linux. A message without such a code passes through unchanged.
  EXPECT_EQ(os::with_output_fault("a.png: Read-only file system (os error 30)", dir.path(), 1),
            "a.png: Read-only file system (os error 30):read-only");
  EXPECT_EQ(os::with_output_fault("Bad thing", dir.path(), 1), "Bad thing");
  EXPECT_EQ(os::os_error_code_of("x (os error 28)"), 28);
  // No digits between the words and the bracket counts as no code, which is 0.
  EXPECT_EQ(os::os_error_code_of("x (os error )"), 0);
  // Other programs report no code, so it is found by the system's wording, wherever in the report
  // it stands.
  EXPECT_EQ(os::output_error_in_report("[matroska] Error writing: No space left on device\nConversion failed!"), ENOSPC);
  EXPECT_EQ(os::output_error_in_report("qpdf: out.pdf: Read-only file system"), EROFS);
  EXPECT_EQ(os::output_error_in_report("Invalid data found when processing input"), 0);
  // Room to spare, and a need beyond any disk.
  EXPECT_EQ(os::missing_space_detail(dir.path(), 1), std::nullopt);
  // 2^62 bytes are 4 EiB, more than a disk has free, yet still within a signed 64-bit number.
  const auto beyond = os::missing_space_detail(dir.path(), 1ULL << 62);
  ASSERT_TRUE(beyond);
  EXPECT_TRUE(beyond->starts_with(":no-space:" + std::to_string(1ULL << 62) + ":")) << *beyond;
}

}  // namespace
