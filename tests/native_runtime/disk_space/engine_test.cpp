/*
 * Scans real trees in the build folder and checks the nodes, totals, limits and JSON replies that
 * come back. Most tests go through `scan`, which runs the engine to its end and gathers the result
 * with its progress events, and then look up single nodes by path. The timing and refusal tests
 * call the engine or the root check directly, with a hand-moved clock or an invented mount table.
 * Rules about unreadable folders need a user without root's rights, so that test is disabled here
 * and started again as another user by the last one.
 */
#include "native_runtime/disk_space/engine.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "native_runtime/disk_space/disk_support.h"
#include "native_runtime/disk_space/tree.h"
#include "os/mounts.h"
#include "os/process.h"
#include "os/system_env.h"
#include "support/fake_env.h"
#include "support/manual_clock.h"
#include "support/ntfs_mount.h"
#include "support/rerun.h"

namespace native_runtime::disk_space {
namespace {

namespace fs = std::filesystem;
using disk_test::BuildTree;

// `result` stays null when the engine answers with an error; `events` holds the progress reports
// in the order they came.
struct Scan {
  std::shared_ptr<DiskScanResult> result;
  std::vector<DiskScanProgress> events;
};

// Each call has its own environment and cancel flag. An error is recorded as a test failure
// without stopping the test, so a caller that expects trouble should check `result` before using
// it.
Scan scan(const fs::path& root, const DiskScanLimits& limits = {}, const DiskScanHooks& hooks = {},
          bool cancelled = false) {
  os::SystemEnv env;
  std::atomic<bool> cancel{cancelled};
  Scan out;
  auto result = disk_space_engine(env, root.string(), "job-1", cancel, limits,
                                  [&](const DiskScanProgress& p) { out.events.push_back(p); }, hooks);
  EXPECT_TRUE(result) << (result ? "" : result.error());
  if (result) out.result = *result;
  return out;
}

// The node of the result at `path`.
const TreeNode* node_at(const DiskScanResult& result, const fs::path& path) {
  // Compares whole paths as text, so the path has to be spelled as the result spells it. The
  // pointer leads into `result.nodes` and is good as long as the result lives; null means no such
  // node.
  for (std::size_t id = 0; id < result.nodes.size(); ++id)
    if (result.path_of(id) == path.string()) return &result.nodes[id];
  return nullptr;
}

std::vector<std::string> keys_of(const payload::Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(DiskEngine, AnEmptyFolder) {
  BuildTree tree;
  const auto s = scan(tree.root());
  ASSERT_TRUE(s.result);
  const auto& r = *s.result;
  // The scanned folder is itself a node, with id 0, so even an empty tree has one.
  ASSERT_EQ(r.nodes.size(), 1u);
  const auto summary = summary_json(r);
  EXPECT_EQ(keys_of(summary), (std::vector<std::string>{"cancelled", "directories", "elapsedMs", "entries", "files",
                                                         "hardLinks", "issueCount", "issues", "jobId", "limitReason",
                                                         "links", "partial", "root", "skipped"}));
  // The summary counts the scanned folder among the directories but not among the entries. The
  // root node's own count, checked below, covers just what lies beneath it and is therefore 0.
  EXPECT_EQ(summary["directories"], 1);
  EXPECT_EQ(summary["entries"], 0);
  EXPECT_EQ(summary["files"], 0);
  EXPECT_EQ(summary["partial"], false);
  EXPECT_EQ(summary["limitReason"], nullptr);
  EXPECT_EQ(summary["issues"], payload::Json::array());
  const auto& root = summary["root"];
  EXPECT_EQ(root["id"], 0);
  EXPECT_EQ(root["parent"], nullptr);
  EXPECT_EQ(root["kind"], "directory");
  EXPECT_EQ(root["bytes"], 0);
  EXPECT_EQ(root["directories"], 0);
  EXPECT_EQ(root["reason"], nullptr);
  EXPECT_EQ(root["name"], "root");
  EXPECT_EQ(root["path"], fs::canonical(tree.root()).string());
  // The opening report comes at once, and an empty folder is done well before the next one is due
  // at 200 ms.
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].directories, 1u);
  EXPECT_EQ(s.events[0].current_path, fs::canonical(tree.root()).string());
  EXPECT_EQ(progress_json(s.events[0]).substr(0, 9), R"({"jobId":)");
  const std::string text = progress_json(s.events[0]);
  // Collects the offset of each key in the text; rising offsets prove the order of the keys. They
  // are compared as numbers because as text "100" would sort before "20".
  std::vector<std::string> order;
  for (auto key : {"jobId", "files", "directories", "entries", "bytes", "skipped", "currentPath", "elapsedMs"})
    order.push_back(std::to_string(text.find("\"" + std::string(key) + "\":")));
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), [](auto& a, auto& b) { return std::stoul(a) < std::stoul(b); }))
      << text;
}

// Both names share one inode of 10 bytes. The folder must show 10 rather than 20, and the name
// that carries the bytes must be "a" whichever of the two is met first.
TEST(DiskEngine, AHardLinkedFileCountsOnceOnTheSmallerPath) {
  for (bool reverse : {false, true}) {
    BuildTree tree;
    tree.file("d/a", "0123456789");
    fs::create_hard_link(tree.root() / "d" / "a", tree.root() / "d" / "b");
    DiskScanHooks hooks;
    // Turns the listing round, so that in one of the two runs "b" is met before "a".
    hooks.reverse_listings = reverse;
    const auto s = scan(tree.root(), {}, hooks);
    const auto& r = *s.result;
    const auto* a = node_at(r, tree.root() / "d" / "a");
    const auto* b = node_at(r, tree.root() / "d" / "b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->bytes, 10u) << reverse;
    EXPECT_FALSE(a->duplicate);
    EXPECT_EQ(b->bytes, 0u);
    EXPECT_TRUE(b->duplicate);
    // The duplicate adds nothing to the totals but still tells the size of its content.
    EXPECT_EQ(b->logical_bytes, 10u);
    // Counts the additional names, so two names for one file give 1.
    EXPECT_EQ(r.hard_links, 1u);
    EXPECT_EQ(node_at(r, tree.root() / "d")->bytes, 10u);
    EXPECT_EQ(r.nodes[0].bytes, 10u);
    EXPECT_FALSE(r.partial);
  }
}

TEST(DiskEngine, LinksAndOtherFileSystemsAreNotEntered) {
  BuildTree tree;
  tree.file("target/big", std::string(1000, 'x'));
  tree.folder("sub");
  fs::create_directory_symlink(tree.root() / "target", tree.root() / "sub" / "link");
  // Scans "sub" alone: the root and the link make two nodes, and the 1000 bytes behind the link
  // must not appear.
  const auto s = scan(tree.root() / "sub");
  const auto& r = *s.result;
  ASSERT_EQ(r.nodes.size(), 2u);
  EXPECT_EQ(r.nodes[1].kind, NodeKind::Skipped);
  EXPECT_EQ(r.nodes[1].reason, SkipReason::Link);
  EXPECT_EQ(r.nodes[0].bytes, 0u);
  // A link is no failure to measure: nothing above it is partial.
  EXPECT_FALSE(r.nodes[1].partial);
  EXPECT_FALSE(r.nodes[0].partial);
  EXPECT_FALSE(r.partial);
  // Links have a counter of their own and do not add to `skipped`, which stands for things that
  // could not be measured.
  EXPECT_EQ(r.links, 1u);
  EXPECT_EQ(r.skipped, 0u);
  EXPECT_TRUE(r.issues.empty());
  EXPECT_EQ(summary_json(r)["links"], 1);

  // From here on the test needs a second file system mounted inside the tree. Where that cannot be
  // had the rest is skipped, after the checks on links have already run.
  test_support::NtfsMount ntfs(tree.root() / "mnt");
  if (!ntfs.ok()) GTEST_SKIP() << ntfs.why_not();
  test_support::write_text(ntfs.point() / "inside.txt", "on the other disk");
  const auto with_mount = scan(tree.root());
  const auto* mount = node_at(*with_mount.result, tree.root() / "mnt");
  ASSERT_TRUE(mount);
  EXPECT_EQ(mount->kind, NodeKind::Skipped);
  // A mount point gets the same reason as a symbolic link.
  EXPECT_EQ(mount->reason, SkipReason::Link);
  EXPECT_FALSE(node_at(*with_mount.result, ntfs.point() / "inside.txt"));
  EXPECT_FALSE(with_mount.result->partial);
  // One is the symbolic link in "sub", the other the mount point.
  EXPECT_EQ(with_mount.result->links, 2u);
}

TEST(DiskEngine, SeventyNestedFoldersStopListingAtDepth64) {
  BuildTree tree;
  fs::path deep;
  // Six levels more than the limit, so the folders at depths 65 to 70 must be absent from the
  // result.
  for (int i = 0; i < 70; ++i) deep /= "d";
  tree.folder(deep);
  tree.file("top.txt", "12345");
  const auto s = scan(tree.root());
  const auto& r = *s.result;
  // The root, 64 listed levels (depths 1 to 64), the file.
  EXPECT_EQ(r.nodes.size(), 66u);
  EXPECT_EQ(r.limit_reason, LimitReason::Depth);
  fs::path at = tree.root();
  for (int i = 0; i < 64; ++i) at /= "d";
  const auto* last = node_at(r, at);
  ASSERT_TRUE(last);
  // The folder at the limit is still a node of kind Directory; the reason tells that its content
  // was not listed.
  EXPECT_EQ(last->kind, NodeKind::Directory);
  EXPECT_EQ(last->reason, SkipReason::Depth);
  // The depth limit ends one branch, not the walk: the file beside the deep folder is still
  // counted.
  EXPECT_EQ(r.nodes[0].bytes, 5u);
  // The root and 64 levels; with the file this gives the 66 nodes above.
  EXPECT_EQ(r.directories, 65u);
}

TEST(DiskEngine, TheLimitsStopTheWalkAndMarkWhatIsOpen) {
  BuildTree tree;
  for (int i = 0; i < 1500; ++i) tree.file(fs::path("a") / "b" / ("f" + std::to_string(i)), "x");
  DiskScanLimits entries;
  entries.max_entries = 1000;
  auto s = scan(tree.root(), entries);
  // The node list, the root included, holds the limit.
  EXPECT_EQ(s.result->limit_reason, LimitReason::Entries);
  // The root, "a", "b" and 997 of the 1500 files. The entries leave out the root, hence 999.
  EXPECT_EQ(s.result->nodes.size(), 1000u);
  EXPECT_EQ(s.result->entries, 999u);
  // The walk stopped inside "b", and the mark has to climb through "a" to the root, since their
  // totals are incomplete too.
  EXPECT_TRUE(node_at(*s.result, tree.root() / "a" / "b")->partial);
  EXPECT_TRUE(node_at(*s.result, tree.root() / "a")->partial);
  EXPECT_TRUE(s.result->nodes[0].partial);

  DiskScanLimits memory;
  // The budget covers the full path texts of the nodes. The root, "a" and "a/b" must fit for the
  // lookups below to succeed: with a root path of L characters they take 3L + 6, so L can be 131
  // at most.
  memory.path_text_budget = 400;
  s = scan(tree.root(), memory);
  EXPECT_EQ(s.result->limit_reason, LimitReason::Memory);
  std::uint64_t total = 0;
  for (std::size_t id = 0; id < s.result->nodes.size(); ++id) total += s.result->path_of(id).size();
  EXPECT_LE(total, 400u);
  EXPECT_TRUE(s.result->partial);
  EXPECT_TRUE(node_at(*s.result, tree.root() / "a" / "b")->partial);
  EXPECT_TRUE(node_at(*s.result, tree.root() / "a")->partial);

  DiskScanLimits time;
  // No time at all still gives a valid result, holding the root alone and marked partial.
  time.time_limit = std::chrono::milliseconds(0);
  s = scan(tree.root(), time);
  EXPECT_EQ(s.result->limit_reason, LimitReason::Time);
  EXPECT_EQ(s.result->nodes.size(), 1u);
  EXPECT_TRUE(s.result->nodes[0].partial);
}

// Runs with the default limits. The tree has 25 times 10000 files and 25 folders, 250025 entries,
// so the limit falls inside it.
TEST(DiskEngine, TheFixedLimitsStopAt200000Entries) {
  BuildTree tree;
  // Links to one empty file a folder: one system call an entry to make.
  for (int folder = 0; folder < 25; ++folder) {
    const fs::path dir = tree.root() / std::to_string(folder);
    fs::create_directory(dir);
    test_support::write_text(dir / "0", "");
    // Each folder links to its own first file, which keeps the count at 10000 names per inode;
    // file systems cap that number, ext4 at 65000.
    for (int i = 1; i < 10000; ++i) fs::create_hard_link(dir / "0", dir / std::to_string(i));
  }
  const auto s = scan(tree.root());
  EXPECT_EQ(s.result->limit_reason, LimitReason::Entries);
  EXPECT_EQ(s.result->nodes.size(), 200000u);
  EXPECT_EQ(s.result->entries, 199999u);
  EXPECT_TRUE(s.result->partial);
}

TEST(DiskEngine, ProgressAtOnceThenEvery200Milliseconds) {
  BuildTree tree;
  for (int i = 0; i < 10; ++i) tree.file("f" + std::to_string(i), "x");
  test_support::ManualClock clock;
  os::SystemEnv::Options options;
  options.clock = &clock;
  os::SystemEnv env(options);
  std::atomic<bool> cancel{false};
  std::vector<std::uint64_t> at;
  DiskScanHooks hooks;
  // Time moves just here, by 100 ms before each entry, so the result does not depend on the speed
  // of the machine.
  hooks.before_entry = [&clock](std::uint64_t) { clock.advance(std::chrono::milliseconds(100)); };
  auto result = disk_space_engine(env, tree.root().string(), "j", cancel, {},
                                  [&](const DiskScanProgress& p) { at.push_back(p.elapsed_ms); }, hooks);
  ASSERT_TRUE(result);
  // Ten entries 100 ms apart, then the end of the listing at 1000 ms.
  EXPECT_EQ(at, (std::vector<std::uint64_t>{0, 200, 400, 600, 800, 1000}));
  EXPECT_EQ((*result)->elapsed_ms, 1000u);

  DiskScanLimits limits;
  // The clock already stands at 1000 ms from the first scan, so the limit has to be measured from
  // the start of this one.
  limits.time_limit = std::chrono::milliseconds(450);
  result = disk_space_engine(env, tree.root().string(), "j", cancel, limits, {}, hooks);
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)->limit_reason, LimitReason::Time);
  // The fifth entry moves the time to 500 ms and is still counted; the walk then ends before the
  // sixth.
  EXPECT_EQ((*result)->entries, 5u);
}

// Everything a result answers, elapsed time aside: the summary and the first
// page of every folder.
std::string replies(DiskScanResult& r) {
  // Elapsed time differs from run to run and would spoil the comparison. This changes the caller's
  // result.
  r.elapsed_ms = 0;
  std::string out = summary_json(r).dump() + "\n";
  // Pages are joined in the order of the node ids, so two results have to number their folders
  // alike to give the same text.
  for (std::uint64_t id = 0; id < r.nodes.size(); ++id) {
    if (r.nodes[id].kind != NodeKind::Directory) continue;
    out += page_json(*build_children_page(r, id, 0, 100)).dump() + "\n";
  }
  return out;
}

// Compares a walk by one walker with walks by several, under four sets of limits. The 20 extra
// links to a3/b4/f6 are spread over all ten top folders. Those for l = 9 and l = 19 land in a0/b9,
// whose paths sort before the original, so the name that carries the bytes lies in another
// sub-tree than the file first written.
TEST(DiskEngine, OneWalkerAndManyGiveTheSameReplies) {
  BuildTree tree;
  for (int a = 0; a < 10; ++a) {
    for (int b = 0; b < 10; ++b) {
      const fs::path dir = tree.root() / ("a" + std::to_string(a)) / ("b" + std::to_string(b));
      fs::create_directories(dir);
      // Folders under a0 get 450 files and those under a9 get 540, so the sub-trees differ in
      // size.
      for (int f = 0; f < 450 + a * 10; ++f)
        test_support::write_text(dir / ("f" + std::to_string(f)), std::string(static_cast<std::size_t>(f % 7), 'x'));
    }
    fs::create_directories(tree.root() / ("a" + std::to_string(a)) / "deep" / "er" / "est");
  }
  // Links that meet in other sub-trees, whichever walks them.
  for (int l = 0; l < 20; ++l)
    fs::create_hard_link(tree.root() / "a3" / "b4" / "f6",
                         tree.root() / ("a" + std::to_string(9 - l % 10)) / ("b" + std::to_string(l % 10)) /
                             ("link" + std::to_string(l)));
  // One link to a folder and one to a file; each is a single entry and neither is followed.
  fs::create_directory_symlink(tree.root() / "a1", tree.root() / "a2" / "b2" / "up");
  fs::create_symlink(tree.root() / "a1" / "b1" / "f1", tree.root() / "a5" / "sym");

  DiskScanLimits whole;
  whole.max_entries = 1000000;
  DiskScanLimits cut;  // the entry limit falls inside a sub-tree
  cut.max_entries = 17321;
  DiskScanLimits shallow;
  // Files at a/b/f are at depth 3 and still appear. The folder a/deep/er is at depth 3 too and is
  // not listed, so "est" stays unseen.
  shallow.max_depth = 3;
  DiskScanLimits memory;
  memory.path_text_budget = 900000;
  for (const auto& limits : {whole, cut, shallow, memory}) {
    DiskScanLimits one = limits;
    one.walkers = 1;
    auto alone = scan(tree.root(), one);
    const std::string expected = replies(*alone.result);
    // Makes sure that each set of limits leaves a large walk to compare.
    EXPECT_GT(alone.result->entries, 10000u);
    for (std::uint32_t walkers : {3u, 0u}) {
      DiskScanLimits many = limits;
      many.walkers = walkers;
      auto split = scan(tree.root(), many);
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print both long texts on a failure.
      EXPECT_TRUE(replies(*split.result) == expected) << "walkers " << walkers << ", entries " << limits.max_entries;
    }
  }
  // Files: 100 folders of 450, plus 45 more on average, make 49500. Add 100 "b" folders, 4 folders
  // for each "a" with its deep chain, 20 hard links and 2 symbolic links: 49662.
  EXPECT_EQ(scan(tree.root(), whole).result->entries, 10u * 10u * 450u + 10u * 10u * 45u + 10u * 10u + 10u * 4u + 20u + 2u);
}

TEST(DiskEngine, ACancelFlagSetBeforeTheWalk) {
  BuildTree tree;
  tree.file("a.txt", "x");
  // The flag is set before the walk starts. The answer is still a result and not an error: the
  // root alone, marked cancelled and partial.
  const auto s = scan(tree.root(), {}, {}, true);
  EXPECT_EQ(s.result->nodes.size(), 1u);
  EXPECT_TRUE(s.result->cancelled);
  EXPECT_TRUE(s.result->partial);
  EXPECT_TRUE(summary_json(*s.result)["root"]["partial"]);
}

TEST(DiskEngine, RootsThatAreRefused) {
  BuildTree tree;
  tree.file("file.txt", "x");
  os::SystemEnv env;
  // A missing path, a file, a relative path, a text with a zero byte and one of 32761 characters.
  // The explicit length 7 keeps the zero byte in the string; without it the text would end at
  // "/tmp", an existing folder.
  for (const std::string& root : {(tree.root() / "missing").string(), (tree.root() / "file.txt").string(),
                                  std::string("relative/dir"), std::string("/tmp\0/x", 7),
                                  "/" + std::string(32760, 'a')}) {
    EXPECT_EQ(validate_disk_root(env, root).error(), "disk:root") << root.substr(0, 40);
  }
  fs::create_directory_symlink(tree.root(), tree.outside());
  // The last part is "." and not the link itself, so this checks that a link earlier in the path
  // is refused as well.
  EXPECT_EQ(validate_disk_root(env, (tree.outside() / ".").string()).error(), "disk:root");
  // A trailing slash is accepted, and the answer is the canonical path without it.
  EXPECT_EQ(validate_disk_root(env, tree.root().string() + "/"), fs::canonical(tree.root()).string());
  // A text whose ".." climbs out onto a RAM disk.
  const auto table = os::read_mount_table(env);
  const os::Mount* shm = table ? os::mount_of(*table, "/dev/shm") : nullptr;
  // Applies just where /dev/shm is a tmpfs mount of its own; elsewhere this part is passed over.
  if (shm && shm->mount_point == "/dev/shm" && shm->type == "tmpfs") {
    std::string up = fs::canonical(tree.root()).string();
    // Adds one "/.." for each part of the path: "/x/y" becomes "/x/y/../..", which is "/". The
    // void cast quiets the warning about the unused variable.
    for (const auto& part : fs::canonical(tree.root()).relative_path()) up += "/..", (void)part;
    EXPECT_EQ(validate_disk_root(env, up + "/dev/shm").error(), "disk:root");
  }

  test_support::FakeEnv fake;
  // The root is an ext4 partition on a fixed disk, with an NFS mount and a tmpfs below it. The
  // sysfs files describe that disk as not removable, so the two refusals come from the mounts and
  // not from missing data about the disk.
  fake.write("/proc/self/mountinfo",
             "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n30 22 0:40 / /net rw - nfs4 s:/e rw\n"
             "31 22 0:41 / /dev/shm rw - tmpfs tmpfs rw\n");
  fake.write("/sys/class/block/sda1/dev", "8:1\n");
  fake.write("/sys/block/sda/removable", "0\n");
  fake.write("/sys/block/sda/sda1/partition", "1\n");
  fake.make_directory("/net/share");
  fake.make_directory("/dev/shm/x");
  EXPECT_EQ(validate_disk_root(fake, "/net/share").error(), "disk:root");
  EXPECT_EQ(validate_disk_root(fake, "/dev/shm/x").error(), "disk:root");
  std::atomic<bool> cancel{false};
  // The engine refuses such a root by itself, with the same error, when the caller has not checked
  // it beforehand.
  EXPECT_EQ(disk_space_engine(fake, "/net/share", "j", cancel, {}, {}).error(), "disk:root");
}

TEST(DiskEngine, AggregationSaturatesAndSaysOverflow) {
  DiskScanResult r;
  r.nodes.resize(4);
  r.nodes[0].kind = NodeKind::Directory;
  // The nodes are made by hand, three files directly below node 0, because no real tree could
  // reach such sizes.
  for (std::size_t i = 1; i < 4; ++i) {
    r.nodes[i].parent = 0;
    r.nodes[i].kind = NodeKind::File;
    r.nodes[i].files = 1;
  }
  // The sum is the maximum minus 5, plus 3, plus 3, one more than 64 bits hold. Plain addition
  // would wrap to 0; the total has to stay at the maximum and the limit reason has to say so.
  r.nodes[1].bytes = 18446744073709551615ull - 5;
  r.nodes[2].bytes = 3;
  r.nodes[3].bytes = 3;
  aggregate_nodes(r);
  EXPECT_EQ(r.nodes[0].bytes, 18446744073709551615ull);
  EXPECT_EQ(r.limit_reason, LimitReason::Overflow);
  EXPECT_EQ(r.nodes[0].files, 3u);
}

TEST(DiskEngine, TheSummaryAgreesWithFind) {
  BuildTree tree;
  for (int d = 0; d < 20; ++d) {
    for (int f = 0; f < 100; ++f)
      tree.file(fs::path("d" + std::to_string(d)) / ("s" + std::to_string(f % 7)) / ("f" + std::to_string(f)),
                std::string(static_cast<std::size_t>(f * 13 + d), 'x'));
  }
  // This file has size 0 * 13 + 0 = 0, so its 30 links test the link count but not the bytes. The
  // link made next does that: d2/s3/f3 has 3 * 13 + 2 = 41 bytes, which must be counted once.
  for (int l = 0; l < 30; ++l)
    fs::create_hard_link(tree.root() / "d0" / "s0" / "f0", tree.root() / "d1" / ("link" + std::to_string(l)));
  fs::create_hard_link(tree.root() / "d2" / "s3" / "f3", tree.root() / "d3" / "again");
  fs::create_directory_symlink(tree.root() / "d4", tree.root() / "d5" / "symlink");
  const auto s = scan(tree.root());
  const auto& r = *s.result;

  os::SpawnOptions find;
  find.program = "find";
  // Prints type, inode and size for everything below the root. find does not follow symbolic links
  // by default, so the link to d4 appears as type "l" and is left out of the sums here.
  find.args = {fs::canonical(tree.root()).string(), "-mindepth", "1", "-printf", "%y %i %s\\n"};
  find.stdout_mode = os::Stdio::Pipe;
  auto listed = os::run_with_deadline(find, std::chrono::seconds(60));
  ASSERT_TRUE(listed && listed->status && listed->status->success());
  std::istringstream lines(listed->stdout_bytes);
  std::string type;
  std::uint64_t inode = 0, size = 0, files = 0, folders = 0, bytes = 0;
  std::set<std::uint64_t> counted;
  while (lines >> type >> inode >> size) {
    if (type == "f") {
      ++files;
      // The insertion succeeds for the first name of an inode, so each file's size is added once
      // however many names it has. The inode number is enough as a key because the tree lies on
      // one file system.
      if (counted.insert(inode).second) bytes += size;
    } else if (type == "d") {
      ++folders;
    }
  }
  EXPECT_EQ(r.files, files);
  // -mindepth 1 leaves out the root, which the engine counts.
  EXPECT_EQ(r.directories, folders + 1);
  EXPECT_EQ(r.nodes[0].bytes, bytes);
  // 30 links to the file in d0 and one to the file in d2.
  EXPECT_EQ(r.hard_links, 31u);
  EXPECT_EQ(r.links, 1u);
  EXPECT_EQ(r.skipped, 0u);
}

// Has to run without root's rights, because root can list a folder whatever its permission bits
// say. The prefix keeps it out of ordinary runs; DiskEngineAsUser starts it.
TEST(DiskEngine, DISABLED_UnreadableFoldersAsAnotherUser) {
  BuildTree tree;
  // One more than the issue list holds: the counters go on to 101 while the list stops at 100.
  for (int i = 0; i < 101; ++i) {
    tree.folder("locked" + std::to_string(i));
    fs::permissions(tree.root() / ("locked" + std::to_string(i)), fs::perms::none);
  }
  auto s = scan(tree.root());
  EXPECT_EQ(s.result->skipped, 101u);
  EXPECT_EQ(s.result->issue_count, 101u);
  EXPECT_EQ(s.result->issues.size(), 100u);
  EXPECT_EQ(s.result->issues[0].reason, SkipReason::Permission);

  // An unreadable root listing: the root alone, with one issue naming it.
  fs::permissions(tree.root(), fs::perms::owner_exec);
  s = scan(tree.root());
  EXPECT_EQ(s.result->nodes.size(), 1u);
  EXPECT_TRUE(s.result->partial);
  EXPECT_EQ(s.result->skipped, 1u);
  ASSERT_EQ(s.result->issues.size(), 1u);
  EXPECT_EQ(s.result->issues[0].path, fs::canonical(tree.root()).string());
}

TEST(DiskEngineAsUser, UnreadableFolders) {
  // Changing to another user takes root's rights, so without them there is nothing to run.
  if (::geteuid() != 0) GTEST_SKIP() << "runs the unprivileged rows as another user";
  // The test is chosen by its full name, so renaming it means changing this text too.
  const auto ran = test_support::run_test_as_nobody("DiskEngine.DISABLED_UnreadableFoldersAsAnotherUser");
  EXPECT_TRUE(ran.passed) << ran.output;
}

}  // namespace
}  // namespace native_runtime::disk_space
