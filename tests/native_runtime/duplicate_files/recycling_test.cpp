/*
 * Checks how chosen copies of duplicate files are moved to the trash. Most tests write small files
 * into a temporary home, scan them with the real pipeline and hand selections built from the
 * resulting groups to a recycle run. The scan has to come first, because group ids and paths are
 * read from the scan state. That one state also carries the session, the progress and the hooks,
 * so a test can step in during a run and then inspect what is left. Where only the number of
 * entries matters, the state is filled by hand and just the validation is called.
 */
#include "native_runtime/duplicate_files/recycling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "native_runtime/duplicate_files/pipeline.h"
#include "os/process.h"
#include "payload/write.h"
#include "support/change_time.h"
#include "support/file_text.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

namespace native_runtime::duplicate_files {
namespace {

namespace fs = std::filesystem;
namespace recycle = core::recycle;

// A scanned tree: the real pipeline over Documents/scan.
struct Scanned {
  // Members are built in this order and depend on it: env's options come from home and point at
  // clock, while state and trash are made from env.
  test_support::TempHome home{"duplicate-recycle"};
  test_support::ManualClock clock;
  os::SystemEnv env{[this] {
    auto options = home.env_options();
    options.clock = &clock;
    return options;
  }()};
  std::shared_ptr<DuplicateScanState> state = new_duplicate_scan_state(env);
  // A plain member, so a test can put a failing move in its place before calling run().
  recycle::TrashMove trash = recycle::user_trash_move(env);

  fs::path root() const { return home.documents() / "scan"; }
  // Returns the path as built from root(), while scan() passes the canonical root. Tests that
  // compare this text with scanned paths need a temporary home whose path has no symlinks.
  std::string file(const fs::path& relative, std::string_view content) const {
    const fs::path path = root() / relative;
    fs::create_directories(path.parent_path());
    test_support::write_text(path, content);
    return path.string();
  }
  void scan() {
    // fs::canonical throws on a path that doesn't exist, so the folder is made even when a test
    // has written no files.
    fs::create_directories(root());
    auto groups = scan_duplicates({fs::canonical(root()).string()}, true, duplicate_type_filter(std::nullopt).value(),
                                  *state, {});
    // A failed ASSERT leaves only this helper; the calling test carries on with whatever groups
    // the state has.
    ASSERT_TRUE(groups) << groups.error();
  }
  base::Result<DuplicateRecycleResult> run(const std::vector<DuplicateRemoval>& selections) {
    return recycle_duplicate_selections(*state, selections, kRecycleBatchSize, trash);
  }
  DuplicateScanProgress progress() { return state->progress_copy().value(); }
  // The reference points into the live list, which a run shrinks, so copy what you need from it
  // before calling run().
  const DuplicateGroup& group(std::size_t i) const { return state->groups.at(i); }
  // Starts at 1 by default, leaving out files[0], which keep_first() uses as the file to keep.
  std::vector<std::string> paths(std::size_t i, std::size_t from = 1) const {
    std::vector<std::string> out;
    for (std::size_t k = from; k < group(i).files.size(); ++k) out.push_back(group(i).files[k].path);
    return out;
  }
  DuplicateRemoval keep_first(std::size_t i) const { return {group(i).id, group(i).files[0].path, paths(i)}; }

  // Asks the external trash-list program, so the result doesn't rest on the run's own report. A
  // run that fails gives an empty string, which then fails the caller's line count.
  std::string trash_list() const {
    os::SpawnOptions options;
    options.program = "trash-list";
    options.stdout_mode = os::Stdio::Pipe;
    options.stderr_to_stdout = true;
    // The temporary home's variables make the program look at the test's trash and not at that of
    // the user running the tests.
    for (const auto& variable : home.environment()) options.env_set.push_back(variable);
    options.env_set.push_back({"LC_ALL", "C.UTF-8"});
    auto ran = os::run_with_deadline(options, std::chrono::seconds(60), {});
    return ran ? ran->stdout_bytes : std::string();
  }
};

// Turns success into a word of its own, so a comparison with an expected error fails readably when
// the call went through.
template <class T>
std::string error_of(const base::Result<T>& result) {
  return result ? std::string("passes") : result.error();
}

// Pads to three digits, 7 becoming "007.txt", so that name order is number order. Numbers above
// 999 would make the unsigned subtraction wrap.
std::string numbered(int i) {
  std::string name = std::to_string(i);
  return std::string(3 - name.size(), '0') + name + ".txt";
}

// 71 equal files are one to keep and 70 to move, and 70 splits into 32 + 32 + 6: two full batches
// and a remainder.
TEST(DuplicateRecycle, SeventyCopiesInBatchesOf32) {
  Scanned s;
  for (int i = 0; i < 71; ++i) s.file(numbered(i), "the same bytes");
  s.scan();
  ASSERT_EQ(s.state->groups.size(), 1u);
  std::vector<std::size_t> batches;
  s.state->hooks.before_flush = [&](const std::vector<std::string>& paths) { batches.push_back(paths.size()); };
  auto result = s.run({s.keep_first(0)});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(batches, (std::vector<std::size_t>{32, 32, 6}));
  ASSERT_EQ(result->items.size(), 70u);
  for (const auto& item : result->items) EXPECT_TRUE(item.ok) << item.path << ": " << item.error.value_or("");
  // "the same bytes" is 14 bytes long, so 70 copies make 980, the figure the JSON check below
  // expects too.
  EXPECT_EQ(result->moved_bytes, 70u * 14);
  EXPECT_FALSE(result->cancelled);
  EXPECT_EQ(result->unprocessed, 0u);
  EXPECT_EQ(test_support::read_text(s.root() / "000.txt"), "the same bytes");
  for (int i = 1; i < 71; ++i) EXPECT_FALSE(fs::exists(s.root() / numbered(i))) << i;
  const std::string listed = s.trash_list();
  std::size_t lines = 0;
  // One line is expected per trashed file. Since stderr is joined in, a warning would raise the
  // count, and the message shows the text.
  for (char c : listed) lines += c == '\n';
  EXPECT_EQ(lines, 70u) << listed;
  EXPECT_NE(listed.find((s.root() / "070.txt").string()), std::string::npos);
  // With its copies gone the group has a single file left, which is no longer a duplicate, so the
  // group is dropped.
  EXPECT_TRUE(s.state->groups.empty());
  const auto p = s.progress();
  EXPECT_EQ(p.cleanup_stage, "done");
  EXPECT_EQ(p.cleanup_total, 70u);
  EXPECT_EQ(p.cleanup_verified, 70u);
  EXPECT_EQ(p.cleanup_completed, 70u);
  EXPECT_EQ(p.cleanup_succeeded, 70u);
  EXPECT_EQ(p.cleanup_bytes, 70u * 14);
  EXPECT_EQ(p.cleanup_current, "");
  EXPECT_EQ(p.cleanup_elapsed_ms, result->elapsed_ms);
  // Position 0 means the text starts this way, which pins moved_bytes as the first key and items
  // as the second.
  EXPECT_EQ(payload::to_json(*result).find(R"({"moved_bytes":980,"items":[{"path":)"), 0u);
}

TEST(DuplicateRecycle, GroupsShrinkAndKeepTheirIds) {
  Scanned s;
  s.file("a1.txt", "aa");
  s.file("a2.txt", "aa");
  s.file("a3.txt", "aa");
  s.file("b1.txt", "bbb");
  s.file("b2.txt", "bbb");
  s.scan();
  ASSERT_EQ(s.state->groups.size(), 2u);
  // Copied as a string because the run takes this entry out of the group.
  const std::string moved = s.group(0).files[1].path;
  // The third file is neither kept nor moved, so two files remain and the group lives on under its
  // id.
  auto result = s.run({{"group-0", s.group(0).files[0].path, {moved}}});
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(s.state->groups.size(), 2u);
  EXPECT_EQ(s.group(0).id, "group-0");
  EXPECT_EQ(s.group(0).files.size(), 2u);
  // Again on the moved file; then a group that disappears, and is then unknown.
  EXPECT_EQ(error_of(s.run({{"group-0", s.group(0).files[0].path, {moved}}})), kPreserveAFile);
  // This group has only two files; moving one leaves a single file and the group goes.
  ASSERT_TRUE(s.run({s.keep_first(1)}));
  ASSERT_EQ(s.state->groups.size(), 1u);
  // The paths are spelled out because the group can no longer be asked for them.
  EXPECT_EQ(error_of(s.run({{"group-1", (s.root() / "b1.txt").string(), {(s.root() / "b2.txt").string()}}})),
            kUnknownGroup);
}

TEST(DuplicateRecycle, SelectionChecks) {
  Scanned s;
  s.file("a1.txt", "aa");
  s.file("a2.txt", "aa");
  s.file("a3.txt", "aa");
  s.file("b1.txt", "bbb");
  s.file("b2.txt", "bbb");
  s.scan();
  const std::string a1 = s.group(0).files[0].path, a2 = s.group(0).files[1].path, a3 = s.group(0).files[2].path;
  const std::string b1 = s.group(1).files[0].path;
  // In order: a group chosen twice, an id not in the scan, a keeper from another group, the keeper
  // also marked for removal, a copy from another group, one copy listed twice, no selections, and
  // selections without copies. The rows share one scan, so each refusal must leave the groups as
  // they were for the next row.
  const std::vector<std::pair<std::vector<DuplicateRemoval>, std::string_view>> cases = {
      {{{"group-0", a1, {a2}}, {"group-0", a1, {a3}}}, kRepeatedGroup},
      {{{"group-9", a1, {a2}}}, kUnknownGroup},
      {{{"group-0", b1, {a2}}}, kKeeperRequired},
      {{{"group-0", a1, {a1}}}, kPreserveAFile},
      {{{"group-0", a1, {b1}}}, kPreserveAFile},
      {{{"group-0", a1, {a2, a2}}}, kPreserveAFile},
      {{}, kInvalidSelection},
      {{{"group-0", a1, {}}, {"group-1", b1, {}}}, kInvalidSelection},
  };
  for (const auto& [selections, expected] : cases) EXPECT_EQ(error_of(s.run(selections)), expected);
  DuplicateScanState big(s.env);
  big.session->mark_complete();
  DuplicateGroup group{"group-0", {}};
  std::vector<std::string> many;
  // Holds 100,002 files, so each path in the request belongs to the group and only the count can
  // be the reason for refusal.
  for (int i = 0; i <= 100001; ++i) group.files.push_back({"/f/" + std::to_string(i), "x", 1, std::nullopt});
  for (int i = 1; i <= 100001; ++i) many.push_back("/f/" + std::to_string(i));
  big.groups.push_back(group);
  // 100,001 copies are one too many; after the pop_back, 100,000 pass.
  EXPECT_EQ(error_of(validate_duplicate_removals(big, {{"group-0", "/f/0", many}})), kInvalidSelection);
  many.pop_back();
  EXPECT_TRUE(validate_duplicate_removals(big, {{"group-0", "/f/0", many}}));
}

// A result of 50,000 groups all chosen: each selection finds its group by
// its id, not by a walk through the list.
TEST(DuplicateRecycle, FiftyThousandSelectionsAreCheckedInOnePass) {
  // Nothing is scanned and none of the /f paths is created: validation works from the state's
  // groups alone.
  test_support::TempHome home{"duplicate-validate"};
  os::SystemEnv env{home.env_options()};
  DuplicateScanState big(env);
  big.session->mark_complete();
  std::vector<DuplicateRemoval> selections;
  for (int i = 0; i < 50000; ++i) {
    const std::string id = "group-" + std::to_string(i);
    const std::string keep = "/f/" + std::to_string(i) + "/a", copy = "/f/" + std::to_string(i) + "/b";
    big.groups.push_back({id, {{keep, "a", 1, std::nullopt}, {copy, "b", 1, std::nullopt}}});
    selections.push_back({id, keep, {copy}});
  }
  // The last groups first, the worst order for a walk from the front.
  std::reverse(selections.begin(), selections.end());
  // Real time, not the manual clock, because the cost of the check itself is being measured.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(validate_duplicate_removals(big, selections));
  const auto took = std::chrono::steady_clock::now() - start;
  std::cout << "50,000 selections checked in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms\n";
  // A walk per selection is 1.25 billion comparisons, seconds even on a fast machine.
  EXPECT_LT(took, std::chrono::seconds(1));
  // The ids end at group-49999, so this one is just past the last.
  selections.push_back({"group-50000", "/f/x/a", {"/f/x/b"}});
  EXPECT_EQ(error_of(validate_duplicate_removals(big, selections)), kUnknownGroup);
}

TEST(DuplicateRecycle, OneRunAtATime) {
  Scanned s;
  s.file("a1.txt", "aa");
  s.file("a2.txt", "aa");
  s.file("a3.txt", "aa");
  s.scan();
  std::string second;
  // The second run starts from inside the first, on the same thread, so it must be refused at once
  // and not wait for the first to end. The empty check keeps the first answer only.
  s.state->hooks.after_verified = [&](std::uint64_t) {
    if (second.empty()) second = error_of(s.run({s.keep_first(0)}));
  };
  ASSERT_TRUE(s.run({s.keep_first(0)}));
  EXPECT_EQ(second, kCleanupRunning);
}

TEST(DuplicateRecycle, AnEditedKeeperFailsItsSelection) {
  Scanned s;
  s.file("a1.txt", "aa");
  s.file("a2.txt", "aa");
  s.file("a3.txt", "aa");
  s.scan();
  // Without the wait the edit could carry the same change time as the scan's record. The size
  // can't reveal it, as "ab" is as long as "aa".
  test_support::wait_for_next_change_time(s.home.outside());
  test_support::write_text(s.group(0).files[0].path, "ab");
  auto result = s.run({s.keep_first(0)});
  // The run as a whole succeeds; the bad keeper shows up as an error on both of its copies, and
  // neither counts as verified.
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->items.size(), 2u);
  for (const auto& item : result->items) EXPECT_EQ(item.error, "File changed or was not in this scan; scan again");
  EXPECT_EQ(s.progress().cleanup_verified, 0u);
  EXPECT_EQ(s.progress().cleanup_failed, 2u);
}

TEST(DuplicateRecycle, BytesThatDifferBehindAMatchingRecord) {
  Scanned s;
  s.file("a1.txt", "aa");
  const std::string a2 = s.file("a2.txt", "aa");
  s.scan();
  // No wait is needed here, since the record is taken afresh after this write.
  test_support::write_text(a2, "ab");
  // The record made to match again: only the bytes tell.
  auto info = s.env.file_info(a2, os::Follow::No).value();
  // Replaces the session's entry for a2 with its present info and identity, so the run gets past
  // the changed-file check and has to compare the content with the keeper.
  core::scan_sessions::register_scanned_file(*s.state->session, a2, info,
                                             core::scan_safety::read_file_identity(s.env, a2).value());
  auto result = s.run({s.keep_first(0)});
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->items.size(), 1u);
  EXPECT_EQ(result->items[0].error, kContentChanged);
  EXPECT_TRUE(fs::exists(a2));
}

TEST(DuplicateRecycle, AKeeperEditedBeforeTheFlush) {
  Scanned s;
  const std::string a1 = s.file("a1.txt", "aa");
  s.file("a2.txt", "aa");
  s.scan();
  test_support::wait_for_next_change_time(s.home.outside());
  // By now a2 has been checked against the keeper. Moving it after this edit would leave neither
  // file holding the scanned content, so the keeper has to be looked at again before the move.
  s.state->hooks.before_flush = [&](const std::vector<std::string>&) { test_support::write_text(a1, "ab"); };
  auto result = s.run({s.keep_first(0)});
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->items.size(), 1u);
  EXPECT_FALSE(result->items[0].ok);
  EXPECT_TRUE(fs::exists(s.root() / "a2.txt"));
}

TEST(DuplicateRecycle, CancelledAfterTenVerified) {
  Scanned s;
  for (int i = 0; i < 20; ++i) s.file(numbered(i), "same");
  s.scan();
  // 19 copies fit in one batch of 32, so at the tenth check nothing has been moved yet. The ten
  // already verified therefore count as unprocessed too, giving 19.
  s.state->hooks.after_verified = [&](std::uint64_t count) {
    if (count == 10) s.state->session->cancel();
  };
  auto result = s.run({s.keep_first(0)});
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->cancelled);
  EXPECT_TRUE(result->items.empty());
  EXPECT_EQ(result->unprocessed, 19u);
  EXPECT_EQ(s.progress().cleanup_stage, "stopped");
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(fs::exists(s.root() / numbered(i)));
}

TEST(DuplicateRecycle, AFailedTrashMoveLeavesTheFile) {
  Scanned s;
  s.file("a1.txt", "aa");
  const std::string a2 = s.file("a2.txt", "aa");
  s.file("a3.txt", "aa");
  s.scan();
  // The replacement needs its own copy of the real move; calling s.trash from inside it would call
  // itself.
  const recycle::TrashMove real = s.trash;
  s.trash = [&](const std::string& path, const os::FileStamp& stamp) -> std::expected<os::TrashedFile, os::TrashError> {
    // Only a2 is refused. a3 shares its batch and must still be moved, so one failure doesn't stop
    // the others.
    if (path == a2) return std::unexpected(os::TrashError{os::TrashFailure::Failed, EACCES});
    return real(path, stamp);
  };
  auto result = s.run({s.keep_first(0)});
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->items.size(), 2u);
  std::set<std::string> failed;
  for (const auto& item : result->items)
    if (!item.ok) failed.insert(item.path);
  EXPECT_EQ(failed, (std::set<std::string>{a2}));
  EXPECT_TRUE(fs::exists(a2));
  EXPECT_FALSE(fs::exists(s.root() / "a3.txt"));
}

TEST(DuplicateRecycle, ABrokenGroupsLockAtTheEndStillAnswers) {
  Scanned s;
  s.file("a1.txt", "aa");
  s.file("a2.txt", "aa");
  s.scan();
  // Throwing while the lock is held breaks it just before the groups are shrunk, when the file is
  // already in the trash. The run must still report that move, and it cancels the session because
  // the list can't be brought up to date.
  s.state->hooks.before_shrink = [&] {
    try {
      base::ignore_result(s.state->groups_lock.with_lock([]() -> base::Status { throw std::runtime_error("x"); }),
                          "it throws");
    } catch (const std::runtime_error&) {
    }
  };
  auto result = s.run({s.keep_first(0)});
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->items.at(0).ok);
  EXPECT_TRUE(s.state->session->cancelled());
  s.state->hooks.before_shrink = nullptr;
  // keep_first(0) still finds the group, as it was never shrunk; the cancelled session is what
  // refuses the run.
  EXPECT_EQ(error_of(s.run({s.keep_first(0)})), "cleanup-scan-cancelled");
}

TEST(DuplicateRecycle, ProgressStagesDuringARun) {
  Scanned s;
  for (int i = 0; i < 4; ++i) s.file(numbered(i), "same");
  s.scan();
  std::vector<std::string> stages;
  const auto note = [&] {
    const std::string stage = s.progress().cleanup_stage;
    // Repeats are folded, so several checks within one batch show as a single "validating".
    if (stages.empty() || stages.back() != stage) stages.push_back(stage);
  };
  s.state->hooks.after_verified = [&](std::uint64_t) { note(); };
  s.state->hooks.before_flush = [&](const std::vector<std::string>&) { note(); };
  s.state->hooks.before_shrink = [&] { note(); };
  // Called directly to set a batch size of 2. Three copies then make batches of 2 and 1, hence the
  // validating and recycling pair twice before "done".
  auto result = recycle_duplicate_selections(*s.state, {s.keep_first(0)}, 2, s.trash);
  ASSERT_TRUE(result) << result.error();
  note();
  EXPECT_EQ(stages, (std::vector<std::string>{"validating", "recycling", "validating", "recycling", "done"}));
  const auto p = s.progress();
  EXPECT_EQ(p.cleanup_succeeded, result->items.size());
  EXPECT_EQ(p.cleanup_bytes, result->moved_bytes);
  EXPECT_EQ(p.cleanup_elapsed_ms, result->elapsed_ms);
}

}  // namespace
}  // namespace native_runtime::duplicate_files
