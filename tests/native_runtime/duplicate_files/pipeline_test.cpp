/*
 * Runs the duplicate scan on real files in a temporary home and checks groups, counters and
 * errors. A Tree writes files below its root, scan passes that root to scan_duplicates, and the
 * test reads the returned groups and the progress kept in the shared state. A scan goes through
 * walking, sampling, hashing and comparing before it is done, each stage narrowing the candidates.
 * Hooks on the state, set before the scan, let a test record, change, fail or cancel at a chosen
 * point. The last tests call the type filter, the drive list and the opening of a single candidate
 * directly.
 */
#include "native_runtime/duplicate_files/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "native_runtime/duplicate_files/hashing.h"
#include "support/change_time.h"
#include "support/file_text.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

namespace native_runtime::duplicate_files {
namespace {

namespace fs = std::filesystem;

// The home and the clock are declared before the environment, which is built from both, and the
// state is built from the environment.
struct Tree {
  test_support::TempHome home{"duplicate-scan"};
  test_support::ManualClock clock;
  os::SystemEnv env{[this] {
    auto options = home.env_options();
    options.clock = &clock;
    return options;
  }()};
  std::shared_ptr<DuplicateScanState> state = new_duplicate_scan_state(env);

  fs::path root() const { return home.documents() / "scan"; }
  fs::path file(const fs::path& relative, std::string_view content) const {
    const fs::path path = root() / relative;
    fs::create_directories(path.parent_path());
    test_support::write_text(path, content);
    return path;
  }
  base::Result<std::vector<DuplicateGroup>> scan(bool recursive = true,
                                                 std::optional<std::vector<std::string>> types = std::nullopt) {
    // fs::canonical throws for a path that does not exist, so the root is made even for a tree
    // without files.
    fs::create_directories(root());
    auto filter = duplicate_type_filter(types);
    if (!filter) return std::unexpected(filter.error());
    return scan_duplicates({fs::canonical(root()).string()}, recursive, *filter, *state, {});
  }
  DuplicateScanProgress progress() { return state->progress_copy().value(); }
};

// Keeps the order of groups and of files within them, so comparing the result checks the sorting
// too.
std::vector<std::vector<std::string>> paths_of(const std::vector<DuplicateGroup>& groups) {
  std::vector<std::vector<std::string>> out;
  for (const auto& group : groups) {
    out.emplace_back();
    for (const auto& file : group.files) out.back().push_back(file.path);
  }
  return out;
}

std::string bytes(std::size_t size, char fill = 'x') { return std::string(size, fill); }

TEST(DuplicateScan, TwoCopiesInSubFolders) {
  Tree t;
  const auto b = t.file("b/a.pdf", "same contents");
  const auto a = t.file("a/a.pdf", "same contents");
  auto groups = t.scan(true);
  ASSERT_TRUE(groups) << groups.error();
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0].id, "group-0");
  // The copy under b was written first, but files within a group are sorted by path.
  EXPECT_EQ(paths_of(*groups), (std::vector<std::vector<std::string>>{{a.string(), b.string()}}));
  EXPECT_EQ((*groups)[0].files[0].name, "a.pdf");
  EXPECT_EQ((*groups)[0].files[0].size_bytes, 13u);
  ASSERT_TRUE((*groups)[0].files[0].modified_at);
  EXPECT_EQ(t.state->groups, *groups);
  const auto p = t.progress();
  EXPECT_EQ(p.stage, "done");
  EXPECT_EQ(p.scanned_files, 2u);
  // Two folders and two files; folders count as visited entries but not as scanned files.
  EXPECT_EQ(p.visited_entries, 4u);
  EXPECT_EQ(p.skipped, 0u);
  EXPECT_TRUE(t.state->session->complete());

  Tree flat;
  flat.file("b/a.pdf", "same contents");
  flat.file("a/a.pdf", "same contents");
  auto none = flat.scan(false);
  ASSERT_TRUE(none) << none.error();
  // Without recursion the root shows only two folders. They are passed over without being counted
  // as skipped.
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(flat.progress().skipped, 0u);
  EXPECT_EQ(flat.progress().scanned_files, 0u);
}

// Smallest first, then by content; ids in that order. Walk order and names
// play no part.
TEST(DuplicateScan, GroupsComeSmallestFirst) {
  Tree t;
  t.file("z/large-1.txt", bytes(3000, 'l'));
  t.file("a/large-2.txt", bytes(3000, 'l'));
  t.file("m/small-1.txt", bytes(10, 's'));
  t.file("m/small-2.txt", bytes(10, 's'));
  // Four files of 200 bytes but two contents: equal size makes them candidates together, and the
  // content splits them into two groups.
  t.file("b/middle-1.txt", bytes(200, 'q'));
  t.file("c/middle-2.txt", bytes(200, 'q'));
  t.file("d/middle-3.txt", bytes(200, 'r'));
  t.file("e/middle-4.txt", bytes(200, 'r'));
  auto groups = t.scan(true);
  ASSERT_TRUE(groups) << groups.error();
  ASSERT_EQ(groups->size(), 4u);
  std::vector<std::uint64_t> sizes;
  for (std::size_t i = 0; i < groups->size(); ++i) {
    EXPECT_EQ((*groups)[i].id, "group-" + std::to_string(i));
    sizes.push_back((*groups)[i].files[0].size_bytes);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{10, 200, 200, 3000}));
}

TEST(DuplicateScan, TypesAndEmptyFiles) {
  Tree t;
  // An empty file is left out even though its type was chosen. "notes" has no extension, and in
  // ".pdf" the leading dot starts the name, so neither is a pdf. "report.PDF" is one, since case
  // does not matter.
  t.file("empty.pdf", "");
  t.file("notes", "text");
  t.file(".pdf", "text");
  t.file("report.PDF", "text");
  t.file("picture.jpg", "text");
  auto groups = t.scan(true, std::vector<std::string>{"pdf"});
  ASSERT_TRUE(groups) << groups.error();
  const auto p = t.progress();
  EXPECT_EQ(p.filtered_files, 4u);  // the three, and the picture of a type not chosen
  EXPECT_EQ(p.scanned_files, 1u);
}

TEST(DuplicateScan, ExcludedEntries) {
  Tree t;
  t.file("keep/one.txt", "copy");
  t.file("keep/two.txt", "copy");
  t.file(".hidden.txt", "copy");
  const auto read_only = t.file("locked.txt", "copy");
  fs::permissions(read_only, fs::perms(0444));
  // Counted once, for the folder itself; the walk does not go in, so the file inside adds nothing
  // to skipped.
  t.file(".secret/three.txt", "copy");
  fs::create_directories(t.home.outside() / "linked");
  // The target lies outside the scanned root and can be reached only through the link, so a walk
  // that followed it would add four.txt to the group.
  test_support::write_text(t.home.outside() / "linked" / "four.txt", "copy");
  fs::create_directory_symlink(t.home.outside() / "linked", t.root() / "link");
  const auto first = t.file("linked-twice/five.txt", "copy");
  // The second name is outside the root, so the walk never meets it; only the file's link count
  // gives it away.
  fs::create_hard_link(first, t.home.outside() / "five-again.txt");
  const auto ro_folder = t.file("ro-folder/six.txt", "other");
  t.file("ro-folder-twin/six.txt", "other");
  // Set after the file is written, since nothing can be created in the folder afterwards. A
  // read-only folder does not exclude the writable files inside it.
  fs::permissions(ro_folder.parent_path(), fs::perms(0555));
  auto groups = t.scan(true);
  // Restored before the checks, because a failed ASSERT leaves the test at once and the temporary
  // home could not delete from a read-only folder.
  fs::permissions(ro_folder.parent_path(), fs::perms(0755));
  ASSERT_TRUE(groups) << groups.error();
  // "copy" has 4 bytes and "other" has 5, which puts the keep group first.
  EXPECT_EQ(paths_of(*groups),
            (std::vector<std::vector<std::string>>{{(t.root() / "keep/one.txt").string(),
                                                    (t.root() / "keep/two.txt").string()},
                                                   {ro_folder.string(), (t.root() / "ro-folder-twin/six.txt").string()}}));
  // The hidden and the read-only file, the hidden folder, the link, and the
  // hard-linked file in the size stage.
  EXPECT_EQ(t.progress().skipped, 5u);
}

TEST(DuplicateScan, SamplingKeepsWhatOnlyTheMiddleTellsApart) {
  Tree t;
  std::string content = bytes(100000);
  t.file("a.bin.zip", content);
  t.file("b.zip", content);
  // The one differing byte is in the middle, outside the 8192 bytes sampled, so c.zip passes
  // sampling and is told apart only by the whole read.
  content[50000] = 'y';
  t.file("c.zip", content);
  std::vector<std::string> stages;
  std::vector<std::uint64_t> candidates;
  // Called as a stage begins, so the count noted is what the stage before it left over.
  t.state->hooks.on_stage = [&](std::string_view stage) {
    stages.emplace_back(stage);
    candidates.push_back(t.progress().candidate_files);
  };
  auto groups = t.scan();
  ASSERT_TRUE(groups) << groups.error();
  EXPECT_EQ(paths_of(*groups), (std::vector<std::vector<std::string>>{
                                   {(t.root() / "a.bin.zip").string(), (t.root() / "b.zip").string()}}));
  EXPECT_EQ(stages, (std::vector<std::string>{"walking", "sampling", "hashing", "comparing", "done"}));
  // Nothing is known when walking starts. Three files of equal size enter sampling, all three
  // enter hashing, and c.zip drops out there, leaving two for comparing.
  EXPECT_EQ(candidates, (std::vector<std::uint64_t>{0, 3, 3, 2, 2}));
  const auto p = t.progress();
  // Samples 3 x 8192, whole reads 3 x 100000, one comparison 2 x 100000.
  EXPECT_EQ(p.read_bytes, 3u * 8192 + 3u * 100000 + 2u * 100000);
  EXPECT_EQ(p.checked_files, 2u);
  std::vector<std::string> keys;
  for (const auto& [key, _] : p.stage_ms) keys.push_back(key);
  // The names are in alphabetical order, not the order of the run, and "done" has no time of its
  // own.
  EXPECT_EQ(keys, (std::vector<std::string>{"comparing", "hashing", "sampling", "walking"}));
}

TEST(DuplicateScan, SmallFilesAreReadOnceAndLargerOnesSampled) {
  Tree t;
  // 8192 bytes is exactly the sample size, so the sample is the whole file; 8193 is the smallest
  // size that needs a second read.
  t.file("small-1.txt", bytes(8192));
  t.file("small-2.txt", bytes(8192));
  t.file("large-1.txt", bytes(8193, 'z'));
  t.file("large-2.txt", bytes(8193, 'z'));
  // Each digest and each stage start, with the bytes read so far: a file's
  // reads are what the next event finds added.
  std::mutex lock;
  std::vector<std::pair<std::string, std::uint64_t>> events;
  t.state->hooks.before_digest = [&](const std::string& path, bool sample) {
    std::lock_guard guard(lock);
    events.emplace_back(fs::path(path).filename().string() + (sample ? " sample" : " full"),
                        t.progress().read_bytes);
  };
  t.state->hooks.on_stage = [&](std::string_view stage) {
    std::lock_guard guard(lock);
    events.emplace_back(std::string(stage), t.progress().read_bytes);
  };
  auto groups = t.scan();
  ASSERT_TRUE(groups) << groups.error();
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0].files[0].size_bytes, 8192u);
  std::map<std::string, std::uint64_t> by_name;
  // The difference to the next event belongs to one file only because these digests run one after
  // another; two files of a size stay on one thread. The last event, "done", has no successor and
  // is left out.
  for (std::size_t i = 0; i + 1 < events.size(); ++i)
    by_name[events[i].first] = events[i + 1].second - events[i].second;
  EXPECT_EQ(by_name["small-1.txt sample"], 8192u);
  EXPECT_EQ(by_name["small-2.txt sample"], 8192u);
  // The sample already covered the whole file, so hashing reads nothing more. For the larger file
  // the whole read starts again at the beginning: 8193 bytes, not one.
  EXPECT_EQ(by_name["small-1.txt full"], 0u);
  EXPECT_EQ(by_name["large-1.txt sample"], 8192u);
  EXPECT_EQ(by_name["large-1.txt full"], 8193u);
  // In order: samples of the small files, samples of the large ones, whole reads of the large
  // ones, then the comparison of both pairs. That makes 81924 bytes.
  EXPECT_EQ(t.progress().read_bytes, 2u * 8192 + 2u * 8192 + 2u * 8193 + 2u * 8192 + 2u * 8193);
}

TEST(DuplicateScan, SixteenCopiesTakeTwoThreads) {
  Tree t;
  // Each count has a content and size of its own. The choice of threads goes by files of one size,
  // not by the 31 files in all.
  for (int i = 0; i < 15; ++i) t.file("fifteen/" + std::to_string(i) + ".md", bytes(300, 'f'));
  for (int i = 0; i < 16; ++i) t.file("sixteen/" + std::to_string(i) + ".md", bytes(400, 's'));
  std::mutex lock;
  std::multiset<bool> on_caller;
  const auto caller = std::this_thread::get_id();
  // Called from several threads at once, hence the lock. It notes whether each worker is the
  // thread that called scan.
  t.state->hooks.on_digest_worker = [&] {
    std::lock_guard guard(lock);
    on_caller.insert(std::this_thread::get_id() == caller);
  };
  auto groups = t.scan();
  ASSERT_TRUE(groups) << groups.error();
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0].files.size(), 15u);
  EXPECT_EQ((*groups)[1].files.size(), 16u);
  // Per pass: the 15 on the caller's thread, the 16 on two others.
  EXPECT_EQ(on_caller.count(true), 2u);
  EXPECT_EQ(on_caller.count(false), 4u);
  // Digests finish in any order across the threads, but the files must still come out sorted by
  // path.
  for (std::size_t i = 1; i < (*groups)[1].files.size(); ++i)
    EXPECT_LT((*groups)[1].files[i - 1].path, (*groups)[1].files[i].path);
}

TEST(DuplicateScan, WalkLimit) {
  Tree t;
  // Hard links are eligible in the walk and dropped in the size stage, so a
  // full walk costs no digests.
  // (A file system allows some 65000 links to one file.)
  std::vector<fs::path> firsts;
  for (int i = 0; i < 3; ++i) firsts.push_back(t.file("many/first-" + std::to_string(i) + ".txt", "1"));
  // Together with the first three this gives 100001 names, one more than the limit. Spread over
  // three files, each has about 33334 links, well below what a file system allows.
  for (int i = 3; i < 100001; ++i)
    fs::create_hard_link(firsts[i % 3], t.root() / "many" / (std::to_string(i) + ".txt"));
  auto groups = t.scan();
  ASSERT_TRUE(groups) << groups.error();
  const auto p = t.progress();
  // Reaching the limit is not an error: the scan goes on with the 100000 files it has and ends as
  // done, with the cut marked in the progress.
  EXPECT_TRUE(p.truncated);
  EXPECT_EQ(p.limit_reason, "files");
  EXPECT_EQ(p.scanned_files, 100000u);
  EXPECT_EQ(p.stage, "done");
}

TEST(DuplicateScan, AFileChangedBeforeComparing) {
  Tree t;
  t.file("a.txt", "copy");
  const auto b = t.file("b.txt", "copy");
  t.file("c.txt", "copy");
  // The rewrite below must get a change time different from the first write's. Without the wait
  // both could fall within one tick of the file system's clock.
  test_support::wait_for_next_change_time(t.home.outside());
  t.state->hooks.before_compare = [&](const std::string& path) {
    // The new text is also 4 bytes long, so the size does not give the change away. By now b.txt
    // has been hashed as equal to the others.
    if (path == b.string()) test_support::write_text(b, "cop!");
  };
  auto groups = t.scan();
  ASSERT_TRUE(groups) << groups.error();
  EXPECT_EQ(paths_of(*groups), (std::vector<std::vector<std::string>>{
                                   {(t.root() / "a.txt").string(), (t.root() / "c.txt").string()}}));
  // A changed file is skipped and the rest still form a group, whereas a failed read, in the next
  // test, ends the whole scan.
  EXPECT_EQ(t.progress().skipped, 1u);
}

TEST(DuplicateScan, ReadFailuresWhileComparingEndTheScan) {
  for (bool keeper : {true, false}) {
    Tree t;
    t.file("a.txt", "copy");
    t.file("b.txt", "copy");
    // The keeper is the file the others are compared with. Failing one side at a time shows that
    // each has its own message.
    t.state->hooks.fail_compare_read = [keeper](bool is_keeper) { return is_keeper == keeper; };
    auto groups = t.scan();
    ASSERT_FALSE(groups);
    EXPECT_EQ(groups.error(), keeper ? kCannotReadKeeper : kCannotReadDuplicate);
    // The progress stays at the stage that failed and does not move to done.
    EXPECT_EQ(t.progress().stage, "comparing");
  }
}

TEST(DuplicateScan, CancelledOrTooOldWhileHashing) {
  for (bool cancel : {true, false}) {
    Tree t;
    // Larger than the 8192-byte sample, so hashing has a real read to do after the hook.
    t.file("a.txt", bytes(9000));
    t.file("b.txt", bytes(9000));
    t.state->hooks.before_digest = [&](const std::string&, bool sample) {
      // Sampling must pass untouched, so that the stop falls in the hashing stage.
      if (sample) return;
      if (cancel)
        t.state->session->cancel();
      else
        t.clock.advance(std::chrono::seconds(1800));
    };
    auto groups = t.scan();
    ASSERT_FALSE(groups);
    EXPECT_EQ(groups.error(), "cleanup-scan-cancelled");
    EXPECT_EQ(t.progress().stage, "hashing");
    EXPECT_TRUE(t.state->groups.empty());
  }
}

TEST(DuplicateScan, TimesBefore1970) {
  Tree t;
  const auto a = t.file("a.txt", "old");
  const auto b = t.file("b.txt", "old");
  for (const auto& path : {a, b}) {
    // One day before the epoch, for both the access and the modification time. Such a file is
    // still grouped as a duplicate, only without a modified_at.
    const timespec times[2] = {{-86400, 0}, {-86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  auto groups = t.scan();
  ASSERT_TRUE(groups) << groups.error();
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_FALSE((*groups)[0].files[0].modified_at);
}

TEST(DuplicateTypeFilter, Table) {
  // No list at all means every supported type, while an empty list is a choice of nothing and is
  // refused.
  EXPECT_EQ(duplicate_type_filter(std::nullopt)->size(), 42u);
  EXPECT_EQ(supported_file_types().front(), "pdf");
  EXPECT_EQ(supported_file_types().back(), "bz2");
  EXPECT_EQ(duplicate_type_filter(std::vector<std::string>{}).error(), kChooseFileType);
  std::vector<std::string> all(supported_file_types().begin(), supported_file_types().end());
  // One entry more than there are types. Repeats as such are accepted, as jpeg and JPEG below
  // show, so it is the length of the list that is refused.
  all.push_back("pdf");
  EXPECT_EQ(duplicate_type_filter(all).error(), kChooseFileType);
  // Entries are matched without a dot and without trimming; only the case is folded, which makes
  // jpeg and JPEG one type.
  EXPECT_EQ(duplicate_type_filter(std::vector<std::string>{".pdf"}).error(), kUnsupportedFileType);
  EXPECT_EQ(duplicate_type_filter(std::vector<std::string>{" pdf"}).error(), kUnsupportedFileType);
  EXPECT_EQ(duplicate_type_filter(std::vector<std::string>{"jpeg", "JPEG"}).value(), (TypeSet{"jpeg"}));
}

// The result depends on the machine, so the test checks only what holds everywhere: either the
// error for no drives, or roots that are canonical and listed once.
TEST(DuplicateFixedDrives, MountPointsOfThisMachine) {
  test_support::TempHome home{"duplicate-drives"};
  auto roots = list_fixed_drive_roots(home.env());
  if (!roots) {
    EXPECT_EQ(roots.error(), kNoFixedDrives);
    return;
  }
  std::set<std::string> seen;
  for (const auto& root : *roots) {
    EXPECT_TRUE(seen.insert(root).second) << root;
    EXPECT_EQ(fs::canonical(root).string(), root);
  }
}

TEST(DuplicateCandidate, Refusals) {
  test_support::TempHome home{"duplicate-open"};
  const fs::path folder = home.documents();
  test_support::write_text(folder / "plain.txt", "x");
  test_support::write_text(folder / ".hidden.txt", "x");
  test_support::write_text(folder / "linked.txt", "x");
  fs::create_hard_link(folder / "linked.txt", home.outside() / "linked.txt");
  fs::create_symlink(folder / "plain.txt", folder / "link.txt");
  ::mkfifo((folder / "pipe.txt").c_str(), 0600);
  auto& env = home.env();
  // The device number of the folder, which the files made in it share.
  const auto device = fs::status(folder).type() == fs::file_type::directory
                          ? std::optional<std::uint64_t>(env.file_info(folder, os::Follow::Yes)->device)
                          : std::nullopt;
  // Run once without a device to compare and once with the right one: the refusals must be the
  // same either way.
  for (auto root : {std::optional<std::uint64_t>(), device}) {
    auto ok = open_duplicate_candidate(env, (folder / "plain.txt").string(), root);
    EXPECT_TRUE(ok) << ok.error();
    EXPECT_EQ(open_duplicate_candidate(env, (folder / ".hidden.txt").string(), root).error(), kProtectedFile);
    EXPECT_EQ(open_duplicate_candidate(env, (folder / "pipe.txt").string(), root).error(), kProtectedFile);
    EXPECT_EQ(open_duplicate_candidate(env, (folder / "linked.txt").string(), root).error(),
              "Protected hard-linked file");
    EXPECT_EQ(open_duplicate_candidate(env, (folder / "link.txt").string(), root).error(),
              "Links and reparse points are not allowed");
  }
  // An ordinary file is refused when its device is not the expected one, as happens when a path
  // leads onto another file system. It gets the same message as a link.
  EXPECT_EQ(open_duplicate_candidate(env, (folder / "plain.txt").string(), *device + 1).error(),
            "Links and reparse points are not allowed");
}

}  // namespace
}  // namespace native_runtime::duplicate_files
