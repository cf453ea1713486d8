/*
 * Runs the cleanup tiers against real files in a fixture's own folders and compares the results
 * with the disk. Most tests follow one path: lay out files of a given size and age, build the
 * tier's rules from an environment and a set of bases, measure them, run them, then look at what
 * is left. Byte counts are compared with the space files take up, so expected values are read
 * before a run deletes the files. Three tests need root, because they change owners or set the
 * immutable flag, and skip themselves otherwise.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "native_runtime/system/cleanup/tier_walk.h"
#include "payload/write.h"
#include "native_runtime/system/cleanup/fixture.h"

namespace {

using namespace cleanup_test;

// The result points into the tier passed in, so that tier has to outlive it. Null means the tier
// has no summary with this id, which differs from a category that found nothing: that one is
// present with zeros.
const CleanupRuleSummary* summary_of(const CleanupTierSummary& tier, std::string_view id) {
  for (const auto& s : tier.summaries)
    if (s.rule_id == id) return &s;
  return nullptr;
}

// Takes the list by value, so the caller's rules stay whole and can be filtered again for another
// id. An unknown id gives an empty list, and callers that go on to index element 0 depend on the
// id being one of the tier's.
std::vector<CleanupRule> only(std::vector<CleanupRule> rules, std::string_view id) {
  std::erase_if(rules, [&](const CleanupRule& r) { return r.rule_id != id; });
  return rules;
}

// Tier texts are matched as whole words after outer white space and case are dropped, with "med"
// as a second spelling of "medium". A drive is one letter and a colon, and whatever else comes in
// falls back to "C:" instead of failing.
TEST(CleanupTiers, TierTextsAndTheSystemDriveRule) {
  // The ideographic space U+3000 is three bytes in UTF-8, so a trim that looks at single ASCII
  // characters would leave it in place and this row would fail.
  for (const auto& [text, tier] : std::vector<std::pair<std::string, std::string>>{
           {" High ", "high"}, {"LOW", "low"}, {"med", "medium"}, {"Medium", "medium"}, {"\u3000low\n", "low"}}) {
    EXPECT_EQ(parse_cleanup_tier(text), base::Result<std::string>(tier)) << text;
  }
  // Only white space at the ends is forgiven: "lo w" stays unknown, and so does "highest",
  // although it starts with a valid tier.
  for (const std::string text : {"mid", "", "highest", "lo w"}) {
    EXPECT_EQ(parse_cleanup_tier(text), base::fail("Unknown cleanup tier")) << text;
  }
  EXPECT_EQ(resolve_system_drive("d:"), "D:");
  EXPECT_EQ(resolve_system_drive(" e: "), "E:");
  // A path to the drive's root is not a drive name. The extra backslash is enough to lose the D
  // and get the default.
  EXPECT_EQ(resolve_system_drive("D:\\"), "C:");
  EXPECT_EQ(resolve_system_drive("1:"), "C:");
  EXPECT_EQ(resolve_system_drive(std::nullopt), "C:");
}

TEST(CleanupTiers, RulesInThePartsOrder) {
  Fixture f;
  const auto bases = f.bases();
  std::vector<std::string> low, medium;
  for (const auto& rule : low_tier_rules(f.env(), bases)) low.push_back(rule.rule_id);
  for (const auto& rule : medium_tier_rules(f.env(), bases)) medium.push_back(rule.rule_id);
  // Comparing whole vectors makes the order part of the check, not just the set of ids. The JSON
  // text below depends on the same order.
  EXPECT_EQ(low, (std::vector<std::string>{"user_temp", "windows_temp", "browser_cache", "thumbnail_cache",
                                           "shader_cache", "wer_reports"}));
  EXPECT_EQ(medium, (std::vector<std::string>{"windows_update_cache", "delivery_optimization", "windows_logs",
                                              "developer_cache"}));
  // A home without any of the user folders: every category, size 0.
  const auto measured = measure_rule_tier(f.env(), "low", low_tier_rules(f.env(), bases));
  EXPECT_EQ(measured.summaries.size(), 6u);
  for (const auto& s : measured.summaries) EXPECT_EQ(s.bytes, 0u) << s.rule_id;
  // The exact text pins field names, field order and the absence of spaces, so adding or moving a
  // field in the output has to be matched here.
  EXPECT_EQ(payload::to_json(measured),
            R"({"tier":"low","bytes":0,"count":0,"summaries":[{"rule_id":"user_temp","bytes":0,"count":0},)"
            R"({"rule_id":"windows_temp","bytes":0,"count":0},{"rule_id":"browser_cache","bytes":0,"count":0},)"
            R"({"rule_id":"thumbnail_cache","bytes":0,"count":0},{"rule_id":"shader_cache","bytes":0,"count":0},)"
            R"({"rule_id":"wer_reports","bytes":0,"count":0}]})");
}

// Browser and shader targets are found by looking at the disk, so only folders that exist become
// targets, and a link in the place of a folder does not.
TEST(CleanupTiers, BrowserAndShaderFoldersThatExist) {
  Fixture f;
  const fs::path chrome = f.home() / ".config" / "google-chrome";
  fs::create_directories(chrome / "Default" / "Cache");
  fs::create_directories(chrome / "Default" / "Code Cache");
  fs::create_directories(chrome / "Profile 1" / "GPUCache");
  fs::create_directories(f.home() / ".cache" / "chromium" / "Default" / "Cache");
  fs::create_directories(f.home() / ".cache" / "mesa_shader_cache");
  fs::create_directories(f.home() / ".nv" / "ComputeCache");
  fs::create_directories(f.outside() / "real-cache");
  // This name leads to a real folder, yet it is missing from the expected shader targets below,
  // because it is itself a link.
  fs::create_symlink(f.outside() / "real-cache", f.home() / ".cache" / "mesa_shader_cache_db");
  const auto rules = low_tier_rules(f.env(), f.bases());
  auto browsers = only(rules, "browser_cache")[0].targets;
  // The first three targets belong to one browser and their order among themselves is left open,
  // so they are sorted before the comparison. The fourth is not sorted in, which still checks that
  // the second browser's folder comes after them.
  std::sort(browsers.begin(), browsers.begin() + 3);
  EXPECT_EQ(browsers, (std::vector<std::string>{(chrome / "Default" / "Cache").string(),
                                                (chrome / "Default" / "Code Cache").string(),
                                                (chrome / "Profile 1" / "GPUCache").string(),
                                                (f.home() / ".cache" / "chromium" / "Default" / "Cache").string()}));
  EXPECT_EQ(only(rules, "shader_cache")[0].targets,
            (std::vector<std::string>{(f.home() / ".cache" / "mesa_shader_cache").string(),
                                      (f.home() / ".nv" / "ComputeCache").string()}));
}

// The last argument of the file helper is the age in days. The limit for this category is three
// days, so 2 stays while 4 and 9 go.
TEST(CleanupTiers, AgesAndOwners) {
  Fixture f;
  const fs::path tmp = f.root() / "tmp";
  Fixture::file(tmp / "young.log", 100, 2);
  Fixture::file(tmp / "old.log", 300, 4);
  Fixture::file(tmp / "sub" / "older.log", 50, 9);
  // A modification time three days ahead must not count as old. An age worked out in unsigned
  // numbers would wrap round to a huge value and delete the file.
  Fixture::file(tmp / "future.log", 70, -3);
  auto rules = only(low_tier_rules(f.env(), f.bases()), "user_temp");
  const std::uint64_t old_bytes = on_disk({tmp / "old.log", tmp / "sub" / "older.log"});
  // If the file system reported no blocks for such small files, the equalities below would hold as
  // 0 == 0 and prove nothing, so the test stops here.
  ASSERT_GT(old_bytes, 0u);
  const auto measured = measure_rule_tier(f.env(), "low", rules);
  EXPECT_EQ(measured.summaries[0], (CleanupRuleSummary{"user_temp", old_bytes, 2}));
  const auto run = run_rule_tier(f.env(), "low", rules);
  EXPECT_EQ(run.total_bytes, old_bytes);
  EXPECT_EQ(run.freed_bytes, old_bytes);
  EXPECT_EQ(run.failed_count, 0u);
  EXPECT_TRUE(fs::exists(tmp / "young.log"));
  EXPECT_TRUE(fs::exists(tmp / "future.log"));
  EXPECT_FALSE(fs::exists(tmp / "old.log"));
  EXPECT_FALSE(fs::exists(tmp / "sub" / "older.log"));
  // Only files are removed. The folder stays even though its last file has just gone.
  EXPECT_TRUE(fs::is_directory(tmp / "sub"));
  // This has to be an ASSERT, because element 0 is read next and a failed EXPECT would carry on
  // into an empty list.
  ASSERT_EQ(run.items.size(), 2u);
  // Either file may come first and the path depends on the fixture, so only the fixed start and
  // end of the JSON are compared, with the item's own byte count put into the end.
  std::string json = payload::to_json(run.items[0]);
  EXPECT_TRUE(json.starts_with(R"({"rule_id":"user_temp","path":")")) << json;
  EXPECT_TRUE(json.ends_with(R"(","ok":true,"freed_bytes":)" + std::to_string(run.items[0].freed_bytes) + R"(,"error":null})"))
      << json;
}

// When the program runs as root through pkexec, the cleanup works for the user named in
// PKEXEC_UID. The test checks the folders derived for that user first, then that a file of a third
// user in the shared temp folder survives.
TEST(CleanupTiers, TheUserNamedByPkexecUidAndNoOneElse) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  Fixture f;
  f.temp_home().set("PKEXEC_UID", "4242");
  // Stands in for the system's user database, so uid 4242 needs no account on the machine. Any
  // other uid has no home here.
  const auto lookup = [&](std::uint32_t uid) -> std::optional<fs::path> {
    if (uid == 4242) return f.home();
    return std::nullopt;
  };
  const CleanupUser user = cleanup_user(f.env(), true, lookup, f.root());
  EXPECT_EQ(user.uid, 4242u);
  EXPECT_EQ(user.home, f.home());
  EXPECT_EQ(user.cache, f.home() / ".cache");
  EXPECT_EQ(user.temp, f.root() / "tmp");
  EXPECT_EQ(user.home_trash, f.home() / ".local" / "share" / "Trash");
  // Not root, or a user without a home: the user running the program.
  EXPECT_EQ(cleanup_user(f.env(), false, lookup, f.root()).uid, 0u);
  // Uid 4243 is well formed but the lookup knows no home for it, so the answer falls back to the
  // running user, which is 0 because the test runs as root.
  f.temp_home().set("PKEXEC_UID", "4243");
  EXPECT_EQ(cleanup_user(f.env(), true, lookup, f.root()).uid, 0u);

  const fs::path tmp = f.root() / "tmp";
  Fixture::file(tmp / "mine.log", 10, 4);
  Fixture::file(tmp / "theirs.log", 20, 4);
  ASSERT_EQ(::chown((tmp / "mine.log").c_str(), 4242, 4242), 0);
  ASSERT_EQ(::chown((tmp / "theirs.log").c_str(), 4243, 4243), 0);
  // Uses the user resolved for 4242 earlier, not the uid the variable holds by now.
  CleanupBases bases{f.root(), user};
  const auto rules = only(low_tier_rules(f.env(), bases), "user_temp");
  const std::uint64_t mine = on_disk({tmp / "mine.log"});
  // Both files are four days old and lie in the same folder, so the owner alone decides. A sum of
  // both would mean the owner check is gone.
  EXPECT_EQ(measure_rule_tier(f.env(), "low", rules).bytes, mine);
  const auto run = run_rule_tier(f.env(), "low", rules);
  EXPECT_EQ(run.freed_bytes, mine);
  EXPECT_FALSE(fs::exists(tmp / "mine.log"));
  EXPECT_TRUE(fs::exists(tmp / "theirs.log"));
}

// Puts one file to take and one to leave into each place the low tier looks at as root, then
// expects exactly five files to go. It covers ownership, sparse files and hard links in one run,
// so the totals show if any of them is miscounted.
TEST(CleanupTiers, AsRootOnlyTheUsersOwnFilesAndWhatTheyTakeUpOnDisk) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  Fixture f;
  f.temp_home().set("PKEXEC_UID", "4242");
  const auto lookup = [&](std::uint32_t uid) -> std::optional<fs::path> {
    if (uid == 4242) return f.home();
    return std::nullopt;
  };
  const CleanupBases bases{f.root(), cleanup_user(f.env(), true, lookup, f.root())};
  const fs::path tmp = f.root() / "tmp";
  const fs::path var_tmp = f.root() / "var" / "tmp";
  const fs::path crash = f.root() / "var" / "crash";
  const fs::path cache = f.home() / ".cache";
  // Uses lchown, which changes a link itself and not what it points to. ASSERT returns from the
  // function it stands in, so here it leaves only this lambda, which therefore has to return
  // nothing.
  const auto give = [](const fs::path& path, unsigned uid) { ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path; };
  // A gigabyte by its size, a few blocks on disk.
  Fixture::file(var_tmp / "sparse.img", 1ull << 30, 10);
  give(var_tmp / "sparse.img", 4242);
  Fixture::file(tmp / "mine" / "session.log", 20, 10);
  give(tmp / "mine" / "session.log", 4242);
  Fixture::file(cache / "thumbnails" / "normal" / "a.png", 30);
  give(cache / "thumbnails" / "normal" / "a.png", 4242);
  Fixture::file(crash / "_usr_bin_app.4242.crash", 40, 10);
  give(crash / "_usr_bin_app.4242.crash", 4242);
  // This one is not given away and stays root's. It is still expected to go, unlike the dump of
  // uid 4243 beside it: in the crash folder root's own reports count as well as the user's.
  Fixture::file(crash / "_usr_sbin_daemon.0.crash", 50, 10);
  // Another user's, old enough, in every folder the tier looks in.
  const std::vector<fs::path> theirs = {tmp / "theirs.log", tmp / "mine" / "theirs.log", var_tmp / "theirs.tmp",
                                        crash / "_usr_bin_app.4243.crash", cache / "thumbnails" / "theirs.png"};
  // Each takes 12288 bytes and is 30 days old, past every age limit used here, so one of them
  // slipping through changes the sums as well as the file count.
  for (const auto& path : theirs) {
    Fixture::file(path, 4096 * 3, 30);
    give(path, 4243);
  }
  // A second name for a file of the user's elsewhere: removing this one would free nothing.
  Fixture::file(f.outside() / "kept.bin", 4096, 30);
  give(f.outside() / "kept.bin", 4242);
  fs::create_hard_link(f.outside() / "kept.bin", var_tmp / "kept-link.bin");
  // Taken after the hard link is made, so that the later comparison shows only what the run did to
  // this folder.
  const auto before = Fixture::manifest(f.outside());

  const std::uint64_t expected =
      on_disk({var_tmp / "sparse.img", tmp / "mine" / "session.log", cache / "thumbnails" / "normal" / "a.png",
               crash / "_usr_bin_app.4242.crash", crash / "_usr_sbin_daemon.0.crash"});
  // Counted by its size the sparse file alone would add 1073741824 bytes. Staying under 1048576
  // shows that the expected value really is made of blocks on disk, without which the next
  // comparisons could not tell the two ways of counting apart.
  ASSERT_LT(expected, 1u << 20);
  const auto rules = low_tier_rules(f.env(), bases);
  const auto measured = measure_rule_tier(f.env(), "low", rules);
  EXPECT_EQ(measured.bytes, expected);
  // The five are the sparse file, the session log, the thumbnail and two crash reports. The hard
  // link adds neither bytes nor an item.
  EXPECT_EQ(measured.count, 5u);
  EXPECT_EQ(summary_of(measured, "windows_temp")->bytes, on_disk({var_tmp / "sparse.img"}));
  const auto run = run_rule_tier(f.env(), "low", rules);
  EXPECT_EQ(run.failed_count, 0u);
  EXPECT_EQ(run.freed_bytes, measured.bytes);
  EXPECT_EQ(run.total_bytes, measured.bytes);
  EXPECT_EQ(run.items.size(), 5u);
  for (const auto& path : theirs) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(var_tmp / "kept-link.bin"));
  EXPECT_EQ(Fixture::manifest(f.outside()), before);
  EXPECT_FALSE(fs::exists(var_tmp / "sparse.img"));
  EXPECT_FALSE(fs::exists(crash / "_usr_sbin_daemon.0.crash"));
}

// Tries links at three places: inside a target, as the target itself, and above the target in its
// path. In each case nothing behind the link may be counted, and in the first two the run must
// leave both the links and the files they lead to as they were.
TEST(CleanupTiers, LinksAndWhatLiesBehindThemAreLeftAlone) {
  Fixture f;
  const fs::path system = f.outside() / "system";
  Fixture::file(system / "passwd", 40);
  Fixture::file(system / "deep" / "shadow", 40);
  const fs::path var_tmp = f.root() / "var" / "tmp";
  Fixture::file(var_tmp / "plain.tmp", 8, 10);
  fs::create_directory_symlink(system, var_tmp / "linked");
  fs::create_symlink(system / "passwd", var_tmp / "file-link");
  // The thumbnail folder itself a link to the "system" folder.
  fs::create_directories(f.home() / ".cache");
  fs::create_directory_symlink(system, f.home() / ".cache" / "thumbnails");
  const auto before = Fixture::manifest(f.outside());
  const auto rules = low_tier_rules(f.env(), f.bases());
  const auto measured = measure_rule_tier(f.env(), "low", rules);
  const std::uint64_t plain = on_disk({var_tmp / "plain.tmp"});
  EXPECT_EQ(summary_of(measured, "windows_temp")->bytes, plain);
  // Thumbnails have no age limit, so the two new files behind this link would be counted if it
  // were followed.
  EXPECT_EQ(summary_of(measured, "thumbnail_cache")->count, 0u);
  const auto run = run_rule_tier(f.env(), "low", rules);
  EXPECT_EQ(run.freed_bytes, plain);
  EXPECT_EQ(Fixture::manifest(f.outside()), before);
  EXPECT_TRUE(fs::is_symlink(var_tmp / "linked"));
  EXPECT_TRUE(fs::is_symlink(var_tmp / "file-link"));
  // A link above the target leads nowhere either.
  const fs::path moved = f.outside() / "real-root";
  fs::create_directories(moved / "var" / "crash");
  Fixture::file(moved / "var" / "crash" / "core.1", 5, 10);
  // The rule is built by hand because the link has to sit in the middle of the path. The last
  // folder is a real one and the file in it is ten days old, past the seven-day limit, so a result
  // of 0 can come only from refusing the link.
  CleanupRule crash{"wer_reports", kSevenDays, {(f.outside() / "linked-root" / "var" / "crash").string()}, {}, {}};
  fs::create_directory_symlink(moved, f.outside() / "linked-root");
  EXPECT_EQ(measure_rule_tier(f.env(), "low", {crash}).bytes, 0u);
}

// Builds a chain of 25 nested folders and puts a file into each of the last two. The file in the
// 24th folder is found and the one in the 25th is not, which pins the depth limit from both sides.
TEST(CleanupTiers, TwentyFourLevelsBelowATarget) {
  Fixture f;
  const fs::path target = f.root() / "var" / "lib" / "snapd" / "cache";
  fs::path at = target;
  for (int level = 1; level <= 25; ++level) {
    at /= "d";
    if (level == 24) Fixture::file(at / "reached.bin", 24);
    if (level == 25) Fixture::file(at / "too-deep.bin", 25);
  }
  const auto rules = only(medium_tier_rules(f.env(), f.bases()), "delivery_optimization");
  // After the loop the path names level 25, so its parent is level 24, where the reachable file
  // lies.
  const std::uint64_t reached = on_disk({at.parent_path() / "reached.bin"});
  EXPECT_EQ(measure_rule_tier(f.env(), "medium", rules).summaries[0],
            (CleanupRuleSummary{"delivery_optimization", reached, 1}));
  EXPECT_EQ(run_rule_tier(f.env(), "medium", rules).freed_bytes, reached);
  EXPECT_TRUE(fs::exists(at / "too-deep.bin"));
}

// Only .deb files directly in the archives folder belong to this rule. The unfinished download in
// "partial" has the right ending but lies one level down, and the lock file has to stay where it
// is. No age is given, so new packages count too.
TEST(CleanupTiers, ThePackageCacheGivesOnlyItsDebFiles) {
  Fixture f;
  const fs::path archives = f.root() / "var" / "cache" / "apt" / "archives";
  Fixture::file(archives / "lock", 0);
  Fixture::file(archives / "partial" / "half.deb", 7);
  Fixture::file(archives / "a_1.0_amd64.deb", 1000);
  Fixture::file(archives / "b_2.0_all.deb", 2000);
  Fixture::file(archives / "notes.txt", 3);
  const auto rules = only(medium_tier_rules(f.env(), f.bases()), "windows_update_cache");
  EXPECT_EQ(measure_rule_tier(f.env(), "medium", rules).summaries[0],
            (CleanupRuleSummary{"windows_update_cache",
                                on_disk({archives / "a_1.0_amd64.deb", archives / "b_2.0_all.deb"}), 2}));
  const auto run = run_rule_tier(f.env(), "medium", rules);
  EXPECT_EQ(run.items.size(), 2u);
  EXPECT_FALSE(fs::exists(archives / "a_1.0_amd64.deb"));
  EXPECT_FALSE(fs::exists(archives / "b_2.0_all.deb"));
  EXPECT_TRUE(fs::exists(archives / "lock"));
  EXPECT_TRUE(fs::exists(archives / "partial" / "half.deb"));
  EXPECT_TRUE(fs::exists(archives / "notes.txt"));
}

// With 600 failures and 10 successes the list holds 500 + 10 = 510 items while the counter still
// says 600. The cap applies to failures only, so what was deleted after it is reached is still
// listed.
TEST(CleanupTiers, AfterFiveHundredItemsFailuresAreCountedNotListed) {
  Fixture f;
  const fs::path locked = f.root() / "var" / "log" / "apt";
  const fs::path open = f.root() / "var" / "log" / "installer";
  for (int i = 0; i < 600; ++i) Fixture::file(locked / ("locked-" + std::to_string(i)), 1, 10);
  for (int i = 0; i < 10; ++i) Fixture::file(open / ("free-" + std::to_string(i)), 2, 10);
  const auto rules = only(medium_tier_rules(f.env(), f.bases()), "windows_logs");
  // Files of one group have the same size, so one stands for all. It has to be read now, before
  // the run removes the second group.
  const std::uint64_t each_locked = on_disk({locked / "locked-0"});
  const std::uint64_t each_free = on_disk({open / "free-0"});
  CleanupHooks hooks;
  // Refuses by name instead of by file permissions, which would not stop a test that runs as root.
  // Other names go through to the real removal, so the successes are real ones.
  hooks.remove = [](const os::DirHandle& folder, std::string_view name) -> os::OsStatus {
    if (name.starts_with("locked-")) return os::os_fail(EPERM);
    return folder.remove_entry(name);
  };
  const auto run = run_rule_tier(f.env(), "medium", rules, hooks);
  EXPECT_EQ(run.failed_count, 600u);
  ASSERT_EQ(run.items.size(), 510u);
  // The first 500 items being failures also shows that the folder "apt" is walked before
  // "installer". If the targets changed places, the successes would come first and this loop would
  // fail.
  for (std::size_t i = 0; i < 500; ++i) {
    EXPECT_FALSE(run.items[i].ok);
    EXPECT_EQ(run.items[i].error, os::OsError{EPERM}.text());
  }
  for (std::size_t i = 500; i < 510; ++i) EXPECT_TRUE(run.items[i].ok);
  // The total counts what the run tried to delete, failures included, while the freed bytes count
  // successes only. With 4096 bytes a file that is 610 * 4096 = 2498560 against 40960.
  EXPECT_EQ(run.total_bytes, 600 * each_locked + 10 * each_free);
  EXPECT_EQ(run.freed_bytes, 10 * each_free);
  EXPECT_TRUE(fs::is_directory(locked));
  EXPECT_TRUE(fs::is_directory(open));
}

// Gets its refusal from the kernel rather than from a hook, so it checks that the real system
// error reaches the item's text.
TEST(CleanupTiers, AnImmutableFileFailsWithTheSystemsText) {
  if (::geteuid() != 0) GTEST_SKIP() << "chattr +i needs root";
  Fixture f;
  const fs::path crash = f.root() / "var" / "crash";
  Fixture::file(crash / "stuck.crash", 9, 10);
  Fixture::file(crash / "gone.crash", 4, 10);
  auto chattr = [&](const char* flag) {
    return os::run_with_deadline({.program = "chattr", .args = {flag, (crash / "stuck.crash").string()}},
                                 std::chrono::seconds(30));
  };
  const std::uint64_t gone = on_disk({crash / "gone.crash"});
  auto set = chattr("+i");
  // The order matters: the program must have started before its status can be read, and have a
  // status before that can be asked for success.
  if (!set || !set->status || !set->status->success()) GTEST_SKIP() << "this file system keeps no immutable flag";
  const auto run = run_rule_tier(f.env(), "low", only(low_tier_rules(f.env(), f.bases()), "wer_reports"));
  // Clears the flag straight after the run and before the ASSERT further down, which could leave
  // the test early. A file that is still immutable could not be deleted when the fixture is taken
  // down.
  base::ignore_result(chattr("-i"), "the fixture goes");
  EXPECT_EQ(run.failed_count, 1u);
  EXPECT_EQ(run.freed_bytes, gone);
  ASSERT_EQ(run.items.size(), 2u);
  // The order of the two items is left open, so the failed one is picked by its flag and not by
  // its position.
  for (const auto& item : run.items) {
    if (item.ok) continue;
    EXPECT_EQ(item.path, (crash / "stuck.crash").string());
    EXPECT_EQ(item.error, os::OsError{EPERM}.text());
  }
}

// Compares the sums with the find program, as a second opinion that shares no code with the walk,
// then with a list of files written out by hand. Afterwards it runs both tiers and checks that the
// whole tree lost the listed files and nothing more.
TEST(CleanupTiers, EachCategoryAgreesWithFindAndNothingElseChanges) {
  Fixture f;
  const fs::path root = f.root();
  const fs::path home = f.home();
  // Ages are chosen on both sides of the limits: 5 and 1 days around three days here, 9 and 3 days
  // around seven days in the second temp folder.
  Fixture::file(root / "tmp" / "a.tmp", 1111, 5);
  Fixture::file(root / "tmp" / "b.tmp", 2222, 1);
  Fixture::file(root / "var" / "tmp" / "x" / "y" / "c.tmp", 3333, 9);
  Fixture::file(root / "var" / "tmp" / "d.tmp", 4444, 3);
  Fixture::file(home / ".cache" / "thumbnails" / "large" / "t.png", 555);
  Fixture::file(home / ".config" / "chromium" / "Default" / "GPUCache" / "data_0", 666);
  Fixture::file(home / ".cache" / "mesa_shader_cache" / "ab" / "cd", 777);
  Fixture::file(root / "var" / "crash" / "app.crash", 888, 8);
  Fixture::file(root / "var" / "lib" / "systemd" / "coredump" / "core.zst", 999, 2);
  Fixture::file(root / "var" / "cache" / "apt" / "archives" / "p.deb", 1234);
  Fixture::file(root / "var" / "log" / "apt" / "history.log.1.gz", 321, 20);
  Fixture::file(home / ".npm" / "_cacache" / "index-v5" / "00" / "x", 432);
  Fixture::file(home / ".cache" / "pip" / "http" / "y", 543);
  // Outside every target.
  Fixture::file(root / "var" / "log" / "syslog", 50, 30);
  Fixture::file(home / ".cache" / "other-app" / "keep", 60);
  Fixture::file(home / ".config" / "chromium" / "Default" / "Preferences", 70);
  Fixture::file(root / "etc" / "hostname", 80, 30);
  const auto bases = f.bases();
  const auto low = measure_rule_tier(f.env(), "low", low_tier_rules(f.env(), bases));
  const auto medium = measure_rule_tier(f.env(), "medium", medium_tier_rules(f.env(), bases));
  const auto s = [](const fs::path& p) { return p.string(); };
  // find's %b: 512-byte blocks taken up.
  const std::vector<std::string> files = {"-type", "f", "-printf", "%b\n"};
  // Puts the paths and -maxdepth first, then the filters, then the print action, because find
  // expects its starting points first and acts only on what passed the tests before it. A file of
  // 1111 bytes in one 4096-byte block prints 8, and 8 * 512 gives 4096.
  auto find = [&](std::vector<std::string> args, std::vector<std::string> filters = {}) {
    for (const auto& a : filters) args.push_back(a);
    for (const auto& a : files) args.push_back(a);
    return find_bytes(args) * 512;
  };
  // 4320 minutes are three days, and the 10080 used below are seven. A depth of 25 fits the walk's
  // 24 folders, since find counts the file itself as one more level.
  EXPECT_EQ(summary_of(low, "user_temp")->bytes,
            find({s(root / "tmp"), "-maxdepth", "25"}, {"-mmin", "+4320", "-uid", std::to_string(::geteuid())}));
  EXPECT_EQ(summary_of(low, "windows_temp")->bytes, find({s(root / "var" / "tmp"), "-maxdepth", "25"}, {"-mmin", "+10080"}));
  EXPECT_EQ(summary_of(low, "thumbnail_cache")->bytes, find({s(home / ".cache" / "thumbnails"), "-maxdepth", "25"}));
  EXPECT_EQ(summary_of(low, "browser_cache")->bytes,
            find({s(home / ".config" / "chromium" / "Default" / "GPUCache"), "-maxdepth", "25"}));
  EXPECT_EQ(summary_of(low, "shader_cache")->bytes, find({s(home / ".cache" / "mesa_shader_cache"), "-maxdepth", "25"}));
  EXPECT_EQ(summary_of(low, "wer_reports")->bytes,
            find({s(root / "var" / "crash"), s(root / "var" / "lib" / "systemd" / "coredump"), "-maxdepth", "25"},
                 {"-mmin", "+10080"}));
  EXPECT_EQ(summary_of(medium, "windows_update_cache")->bytes,
            find({s(root / "var" / "cache" / "apt" / "archives"), "-maxdepth", "1"}, {"-name", "*.deb"}));
  EXPECT_EQ(summary_of(medium, "windows_logs")->bytes, find({s(root / "var" / "log" / "apt"), "-maxdepth", "25"}, {"-mmin", "+10080"}));
  EXPECT_EQ(summary_of(medium, "developer_cache")->bytes,
            find({s(home / ".npm" / "_cacache"), s(home / ".cache" / "pip"), "-maxdepth", "25"}));
  // The list by hand catches what the comparison with find cannot: a wrong age or folder that both
  // sides have in common.
  EXPECT_EQ(low.bytes, on_disk({root / "tmp" / "a.tmp", root / "var" / "tmp" / "x" / "y" / "c.tmp",
                                 home / ".cache" / "thumbnails" / "large" / "t.png",
                                 home / ".config" / "chromium" / "Default" / "GPUCache" / "data_0",
                                 home / ".cache" / "mesa_shader_cache" / "ab" / "cd", root / "var" / "crash" / "app.crash"}));
  EXPECT_EQ(medium.bytes, on_disk({root / "var" / "cache" / "apt" / "archives" / "p.deb",
                                   root / "var" / "log" / "apt" / "history.log.1.gz",
                                   home / ".npm" / "_cacache" / "index-v5" / "00" / "x", home / ".cache" / "pip" / "http" / "y"}));

  // Measuring changes nothing; running changes only the targets' files.
  const auto everything = Fixture::manifest(f.root().parent_path());
  ASSERT_EQ(measure_rule_tier(f.env(), "low", low_tier_rules(f.env(), bases)).bytes, low.bytes);
  EXPECT_EQ(Fixture::manifest(f.root().parent_path()), everything);
  // Becomes the expected state: each item a run reports is struck from this copy, and what remains
  // has to match the disk.
  auto expected = everything;
  const auto run_low = run_rule_tier(f.env(), "low", low_tier_rules(f.env(), bases));
  const auto run_medium = run_rule_tier(f.env(), "medium", medium_tier_rules(f.env(), bases));
  EXPECT_EQ(run_low.freed_bytes, low.bytes);
  EXPECT_EQ(run_medium.freed_bytes, medium.bytes);
  for (const auto* items : {&run_low.items, &run_medium.items}) {
    for (const auto& item : *items) {
      EXPECT_TRUE(item.ok) << item.path;
      // Erase returns the number of entries removed. A 0 would mean that a run listed the same
      // file twice or one that was not in the snapshot.
      EXPECT_EQ(expected.erase(fs::relative(item.path, f.root().parent_path()).string()), 1u) << item.path;
    }
  }
  // Every folder, those of the targets included, is still there.
  EXPECT_EQ(Fixture::manifest(f.root().parent_path()), expected);
}

}  // namespace
