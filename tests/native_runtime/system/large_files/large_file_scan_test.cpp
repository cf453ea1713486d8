/*
 * Runs the large-file scan on sparse files in a temporary home and checks what it lists, what it
 * only counts, where it stops and how its reply is written. The fixture registers the drive space
 * collector once; scan() then builds a script host for each call, uses the caller's session or a
 * new one, and hands both to the worker. scan_all() is the short form for tests that expect
 * success. Tests that cancel, age or later verify a scan keep the session themselves, because that
 * state lives in the session and not in the result.
 */
#include "native_runtime/system/large_files/large_file_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "native_runtime/system/large_files/classify.h"
#include "native_runtime/system/scripts/drive_space.h"
#include "payload/write.h"
#include "support/file_text.h"
#include "support/manual_clock.h"
#include "support/ntfs_mount.h"
#include "support/temp_home.h"

namespace {

using namespace native_runtime::system::large_files;
namespace fs = std::filesystem;
namespace sessions = native_runtime::core::scan_sessions;
namespace sc = native_runtime::system::scripts;

constexpr std::uint64_t kMiB = 1048576;

// The seven advice texts, held once.
constexpr std::string_view kChat = "聊天文件目录，默认不建议自动删除";
constexpr std::string_view kProject = "疑似项目或源码目录，需要人工确认";
constexpr std::string_view kRecording = "疑似录屏、导出或临时视频";
constexpr std::string_view kModel = "模型或开发资源通常可重新下载但体积大，删除前需要确认";
constexpr std::string_view kDownload = "下载目录中的安装包或压缩包，通常适合清理";
constexpr std::string_view kLarge = "体积超过 1GB，建议优先人工确认用途";
constexpr std::string_view kDefault = "大文件候选项，需要结合用途确认";

// A sparse file of `size` bytes.
void sparse(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  // The empty file comes first because resize_file only works on a file that exists.
  test_support::write_text(path, "");
  // Growing the file this way sets its length without writing data, so tests can use gigabytes of
  // apparent size at little cost in disk space. The scan's thresholds are met by this apparent
  // length.
  fs::resize_file(path, size);
}

class LargeFiles : public ::testing::Test {
 protected:
  // root is built from home_, so home_ has to stay declared before it: members are initialised in
  // the order of declaration. The scan folder sits one level below the home, which leaves room for
  // files outside the scan.
  LargeFiles() : root(home_.root() / "scan") {
    fs::create_directories(root);
    auto registry = std::make_shared<sc::CollectorRegistry>();
    sc::register_drive_space_collector(*registry);
    collectors_ = registry;
  }

  // Runs the worker once. Without a session the call gets a fresh one that ends with it; pass one
  // to cancel it, or to ask about the files afterwards.
  base::Result<LargeFileScanResult> scan(LargeFileScanRequest request, sessions::ScanSession* session = nullptr,
                                         const LargeFileScanHooks& hooks = {}) {
    auto own = sessions::new_scan_session(home_.env());
    sc::NativeScriptHost host(home_.env(), collectors_);
    return scan_large_files_worker(home_.env(), host, request, session ? *session : *own, hooks);
  }
  // Scans root with the default size. Passing nullopt is not the same as passing nothing: it
  // reaches the worker as a missing mode, while the default asks for "all". A failed scan is
  // recorded and yields an empty result.
  LargeFileScanResult scan_all(std::optional<std::string> mode = "all") {
    auto result = scan({root.string(), std::nullopt, mode, false});
    EXPECT_TRUE(result) << result.error();
    return result ? *result : LargeFileScanResult{};
  }
  // Finds the first candidate of that name, or nullptr if it is not listed. The pointer leads into
  // the given result, so that result must outlive it.
  static const LargeFileItem* named(const LargeFileScanResult& result, std::string_view name) {
    for (const auto& item : result.candidates)
      if (item.name == name) return &item;
    return nullptr;
  }

  test_support::TempHome home_{"large-files"};
  std::shared_ptr<const sc::CollectorRegistry> collectors_;
  const fs::path root;
};

// Checks the plain rules without a disk. Sizes are given in MiB: none means 50 (52428800 bytes), 0
// and 5 are raised to 10, and 200000 is lowered to 102400, which is 107374182400 bytes. Modes
// ignore case, and an unknown or missing one becomes "video".
TEST(LargeFileRules, ThresholdsModesAndCategories) {
  EXPECT_EQ(size_threshold(std::nullopt), 52428800u);
  EXPECT_EQ(size_threshold(0), 10485760u);
  EXPECT_EQ(size_threshold(5), 10485760u);
  EXPECT_EQ(size_threshold(200000), 107374182400u);
  EXPECT_EQ(size_threshold(64), 64 * kMiB);
  EXPECT_EQ(effective_mode("VIDEO"), "video");
  EXPECT_EQ(effective_mode(" video"), "video");
  EXPECT_EQ(effective_mode("x"), "video");
  EXPECT_EQ(effective_mode(std::nullopt), "video");
  EXPECT_EQ(effective_mode("Installers"), "installers");
  EXPECT_EQ(effective_mode("all"), "all");
  EXPECT_EQ(file_extension("a.TAR.GZ"), "gz");
  EXPECT_EQ(file_extension("noext"), std::nullopt);
  // A name that is not valid UTF-8 has no extension, just like a name without a dot.
  EXPECT_EQ(file_extension("bad.\xff"), std::nullopt);
  EXPECT_EQ(category_of("safetensors"), "models");
  EXPECT_EQ(category_of("txt"), "other");
  EXPECT_EQ(category_of(std::nullopt), "other");
  // Components are kept as written: "." and ".." are not resolved. A leading slash becomes a
  // single backslash component, and a byte that is not UTF-8 becomes the replacement character.
  EXPECT_EQ(collect_path_components("a/./b/../c"), (std::vector<std::string>{"a", ".", "b", "..", "c"}));
  EXPECT_EQ(collect_path_components("/x/\xff"), (std::vector<std::string>{"\\", "x", "\xEF\xBF\xBD"}));
}

TEST_F(LargeFiles, TheThresholdIsInclusive) {
  // Exactly 50 * 1048576 bytes; its neighbour is one byte shorter. Both count as scanned, only
  // this one is listed.
  sparse(root / "at.mp4", 52428800);
  sparse(root / "below.mp4", 52428799);
  const auto result = scan_all("video");
  ASSERT_EQ(result.candidates.size(), 1u);
  EXPECT_EQ(result.candidates[0].name, "at.mp4");
  EXPECT_EQ(result.min_size_bytes, 52428800u);
  EXPECT_EQ(result.scanned_files, 2u);
  // A minimum of 0 does not mean every file: it is raised to 10 MiB, which both files pass.
  auto smaller = scan({root.string(), 0, std::nullopt, false});
  ASSERT_TRUE(smaller);
  EXPECT_EQ(smaller->min_size_bytes, 10485760u);
  EXPECT_EQ(smaller->candidates.size(), 2u);
}

TEST_F(LargeFiles, EachCategoryAndTheModes) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"v.mkv", "video"},     {"a.flac", "audio"},      {"i.psd", "images"},       {"d.pptx", "documents"},
      {"z.7z", "archives"},   {"s.msi", "installers"},  {"m.gguf", "models"},
  };
  for (const auto& [name, category] : table) sparse(root / name, 60 * kMiB);
  // Large enough, but of no known category. Even mode "all" leaves these two out, so the count of
  // candidates must equal the table.
  sparse(root / "notes.txt", 60 * kMiB);
  sparse(root / "no-extension", 60 * kMiB);
  const auto all = scan_all("all");
  EXPECT_EQ(all.mode, "all");
  EXPECT_EQ(all.candidates.size(), table.size());
  for (const auto& [name, category] : table) {
    const auto* item = named(all, name);
    ASSERT_NE(item, nullptr) << name;
    EXPECT_EQ(item->category, category) << name;
  }
  EXPECT_EQ(named(all, "notes.txt"), nullptr);
  EXPECT_EQ(named(all, "no-extension"), nullptr);
  for (const std::optional<std::string>& mode : {std::optional<std::string>("VIDEO"), std::optional<std::string>(" video"),
                                                 std::optional<std::string>("x"), std::optional<std::string>()}) {
    const auto only = scan_all(mode);
    EXPECT_EQ(only.mode, "video");
    ASSERT_EQ(only.candidates.size(), 1u);
    EXPECT_EQ(only.candidates[0].name, "v.mkv");
  }
}

// One file for each advice text, placed so that the rules compete. b.zip lies in Downloads below
// Projects and gets the project advice with high risk, while a.zip in a plain Downloads folder is
// low. screen_record.mp4 gets the recording advice although it is in Downloads too.
TEST_F(LargeFiles, RiskAdviceAndFolderHints) {
  sparse(root / "Downloads" / "screen_record.mp4", 60 * kMiB);
  sparse(root / "Downloads" / "a.zip", 60 * kMiB);
  sparse(root / "Projects" / "x" / "Downloads" / "b.zip", 60 * kMiB);
  sparse(root / "big.iso", 2048 * kMiB);
  sparse(root / "weights.bin", 60 * kMiB);
  sparse(root / "xwechat_files" / "x.mp4", 60 * kMiB);
  sparse(root / "plain.mp4", 60 * kMiB);
  sparse(root / "Users" / "alice" / "Videos" / "u.mp4", 60 * kMiB);
  // Here the file follows "users" directly, so there is no user folder to mask and the hint is
  // just "users". Below Users/alice and home/alice the name becomes [user].
  sparse(root / "users" / "solo.mp4", 60 * kMiB);
  sparse(root / "home" / "alice" / "Videos" / "h.mp4", 60 * kMiB);
  const auto result = scan_all();
  struct Row {
    std::string name, risk;
    std::string_view advice;
    std::string hint;
  };
  const std::vector<Row> rows = {
      {"screen_record.mp4", "low", kRecording, "Downloads"},
      {"a.zip", "low", kDownload, "Downloads"},
      {"b.zip", "high", kProject, "Projects/x/Downloads"},
      {"big.iso", "medium", kLarge, "selected folder"},
      {"weights.bin", "high", kModel, "selected folder"},
      {"x.mp4", "high", kChat, "xwechat_files"},
      {"plain.mp4", "medium", kDefault, "selected folder"},
      {"u.mp4", "medium", kDefault, "Users/[user]/Videos"},
      {"solo.mp4", "medium", kDefault, "users"},
      {"h.mp4", "medium", kDefault, "home/[user]/Videos"},
  };
  // Equal counts show that nothing beyond the rows was listed; the lookup by name then relies on
  // the names being different.
  ASSERT_EQ(result.candidates.size(), rows.size());
  for (const auto& row : rows) {
    const auto* item = named(result, row.name);
    ASSERT_NE(item, nullptr) << row.name;
    EXPECT_EQ(item->risk, row.risk) << row.name;
    EXPECT_EQ(item->local_reason, row.advice) << row.name;
    EXPECT_EQ(item->folder_hint, row.hint) << row.name;
  }
  // The 2 GiB file comes first because the list is sorted by size, largest first.
  EXPECT_EQ(result.candidates[0].name, "big.iso");
  // The rows above use this test's own copies of the texts, so the exported constants are compared
  // with them separately.
  EXPECT_EQ(kChatAdvice, kChat);
  EXPECT_EQ(kProjectAdvice, kProject);
  EXPECT_EQ(kRecordingAdvice, kRecording);
  EXPECT_EQ(kModelAdvice, kModel);
  EXPECT_EQ(kDownloadAdvice, kDownload);
  EXPECT_EQ(kLargeAdvice, kLarge);
  EXPECT_EQ(kDefaultAdvice, kDefault);
}

// The folder rules apply to the chosen root as well. The scan still succeeds, with an empty list
// and the root itself counted once as skipped and once as protected.
TEST_F(LargeFiles, ARootNamedLikeABuildFolderListsNothing) {
  for (const char* name : {"build", "Temp"}) {
    const fs::path folder = root / name;
    sparse(folder / "v.mp4", 60 * kMiB);
    auto result = scan({folder.string(), std::nullopt, std::nullopt, false});
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->candidates.empty());
    EXPECT_EQ(result->skipped_dirs, 1u);
    EXPECT_EQ(result->protected_dirs, 1u);
  }
}

// The hidden folder accounts for the one skipped and protected folder, and the file in it is not
// counted further. The four protected files are the symlink, the file with two names, the
// read-only file and pagefile.sys, leaving only target.mp4 to list.
TEST_F(LargeFiles, WhatTheWalkLeavesOutIsCounted) {
  sparse(root / ".hidden" / "v.mp4", 60 * kMiB);
  sparse(root / "target.mp4", 60 * kMiB);
  fs::create_symlink(root / "target.mp4", root / "link.mp4");
  sparse(root / "linked.mp4", 60 * kMiB);
  // The second name is outside the scanned folder, so the walk meets the file once and can tell
  // only from its link count that it has another name.
  fs::create_hard_link(root / "linked.mp4", home_.root() / "second-name.mp4");
  sparse(root / "readonly.mp4", 60 * kMiB);
  fs::permissions(root / "readonly.mp4", fs::perms(0444));
  sparse(root / "pagefile.sys", 60 * kMiB);
  const auto result = scan_all();
  EXPECT_EQ(result.protected_dirs, 1u);
  EXPECT_EQ(result.skipped_dirs, 1u);
  EXPECT_EQ(result.protected_files, 4u);
  ASSERT_EQ(result.candidates.size(), 1u);
  EXPECT_EQ(result.candidates[0].name, "target.mp4");
  EXPECT_EQ(result.denied_dirs, 0u);
  // The three large files among the four: the link's own stat is no file of its size.
  EXPECT_EQ(result.unlisted_protected, 3u);
  EXPECT_EQ(result.unlisted_kind, 0u);
}

TEST_F(LargeFiles, LargeFilesOfNoCategoryOrAnotherOneAreCountedWithTheirReason) {
  sparse(root / "lib" / "libLLVM-15.so.1", 123 * kMiB);
  sparse(root / "lib" / "libhuge.so", 60 * kMiB);
  sparse(root / "clip.mp4", 60 * kMiB);
  sparse(root / "album.flac", 70 * kMiB);
  sparse(root / "small.so", 1 * kMiB);
  auto all = scan_all();
  ASSERT_EQ(all.candidates.size(), 2u);
  EXPECT_EQ(all.unlisted_kind, 2u);
  EXPECT_EQ(all.unlisted_mode, 0u);
  auto videos = scan_all("video");
  ASSERT_EQ(videos.candidates.size(), 1u);
  EXPECT_EQ(videos.unlisted_kind, 2u);
  EXPECT_EQ(videos.unlisted_mode, 1u);
  EXPECT_EQ(videos.unlisted_protected, 0u);
}

TEST_F(LargeFiles, TheCandidateLimit) {
  // 50 MiB is exactly the default threshold, so all 1205 files qualify and the list must be cut at
  // 1200.
  for (int i = 0; i < 1205; ++i) sparse(root / ("f" + std::to_string(i) + ".mp4"), 50 * kMiB);
  const auto result = scan_all();
  EXPECT_EQ(result.candidates.size(), 1200u);
  EXPECT_TRUE(result.truncated);
  // Only an upper bound: whether the walk goes on after the list is full is left open.
  EXPECT_LE(result.scanned_files, 1205u);
}

TEST_F(LargeFiles, TheFileLimit) {
  // 250,001 names in 250 folders, links of a few small files (cheaper to
  // make than as many files; ext4 keeps 65,000 links a file): the walk stops
  // at the 250,000th.
  for (int d = 0; d < 250; ++d) {
    const fs::path folder = root / ("d" + std::to_string(d));
    // Each group of 50 folders links to the f0 of its first folder: d = 73 uses d50/f0. That is
    // about 50,000 links to a file, below the ext4 limit.
    const fs::path source = root / ("d" + std::to_string(d - d % 50)) / "f0";
    // The source must exist before the group's first link. At one byte it is far below the
    // threshold, so truncated can only come from the number of files.
    if (d % 50 == 0) sparse(source, 1);
    fs::create_directories(folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // 1001 + 249 * 1000 = 250,001 names, one more than the limit.
    const int count = d == 0 ? 1001 : 1000;
    // In the first folder of a group f0 is the source itself, and linking over an existing name
    // would fail.
    for (int f = d % 50 == 0 ? 1 : 0; f < count; ++f) {
      const std::string name = "f" + std::to_string(f);
      ASSERT_EQ(::linkat(AT_FDCWD, source.c_str(), fd, name.c_str(), 0), 0) << folder << " " << name;
    }
    ::close(fd);
  }
  const auto result = scan_all();
  EXPECT_EQ(result.scanned_files, 250000u);
  EXPECT_TRUE(result.truncated);
}

// Candidates go by size, largest first, then by the bytes of the name: "B" (0x42) comes before "b"
// (0x62).
TEST_F(LargeFiles, EqualSizesByNameBytesAndIdsInTheOrderFound) {
  sparse(root / "b.mp4", 60 * kMiB);
  sparse(root / "B.mp4", 60 * kMiB);
  sparse(root / "big.mp4", 70 * kMiB);
  auto first = scan_all();
  ASSERT_EQ(first.candidates.size(), 3u);
  EXPECT_EQ(first.candidates[0].name, "big.mp4");
  EXPECT_EQ(first.candidates[1].name, "B.mp4");
  EXPECT_EQ(first.candidates[2].name, "b.mp4");
  // Compared as a set, because an id's number need not match the place in the sorted list.
  std::set<std::string> ids;
  for (const auto& item : first.candidates) ids.insert(item.id);
  EXPECT_EQ(ids, (std::set<std::string>{"lf-1", "lf-2", "lf-3"}));
  // Two scans, two sessions: the same list, ids included.
  const auto second = scan_all();
  ASSERT_EQ(second.candidates.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(second.candidates[i], first.candidates[i]);
}

// Covers a cancel in the middle of the walk and a session that grows too old during it. Both give
// the same error and no partial list.
TEST_F(LargeFiles, CancelledOrExpiredSessionsGiveNoList) {
  for (int d = 0; d < 3; ++d) sparse(root / ("d" + std::to_string(d)) / "v.mp4", 60 * kMiB);
  auto session = sessions::new_scan_session(home_.env());
  std::promise<void> reached;
  std::promise<void> go;
  auto released = go.get_future().share();
  int folders = 0;
  LargeFileScanHooks hooks;
  // Stops the worker at its second folder until the test has cancelled the session. The two
  // promises fix the order: reached, cancel, go. Cancelling outside that window could come before
  // the walk or after its end.
  hooks.before_folder = [&](const std::string&) {
    if (++folders == 2) {
      reached.set_value();
      released.wait();
    }
  };
  // The async policy is needed: a deferred task would not start until get(), and the wait below
  // would never end.
  auto running = std::async(std::launch::async, [&] { return scan({root.string(), std::nullopt, std::nullopt, false}, session.get(), hooks); });
  reached.get_future().wait();
  session->cancel();
  go.set_value();
  EXPECT_EQ(running.get(), base::fail("cleanup-scan-cancelled"));
  // Registrations made before the cancel stay.
  EXPECT_EQ(sessions::scan_roots(*session), (std::vector<std::string>{root.string()}));

  test_support::ManualClock clock;
  auto options = home_.env_options();
  options.clock = &clock;
  os::SystemEnv timed(options);
  auto aging = sessions::new_scan_session(timed);
  LargeFileScanHooks later;
  // The manual clock moves only when told, so 1800 seconds pass at the first folder and the
  // session has expired by the next check. The run further down starts at an age of 1799 seconds
  // and still succeeds.
  later.before_folder = [&](const std::string&) { clock.advance(std::chrono::seconds(1800)); };
  sc::NativeScriptHost host(timed, collectors_);
  EXPECT_EQ(scan_large_files_worker(timed, host, {root.string(), std::nullopt, std::nullopt, false}, *aging, later),
            base::fail("cleanup-scan-cancelled"));
  // The earlier session is already too old, so a new one is made before the clock moves again.
  aging = sessions::new_scan_session(timed);
  clock.advance(std::chrono::seconds(1799));
  EXPECT_TRUE(scan_large_files_worker(timed, host, {root.string(), std::nullopt, std::nullopt, false}, *aging));
}

TEST_F(LargeFiles, ListedFilesVerifyUntilTheyChange) {
  sparse(root / "keep.mp4", 60 * kMiB);
  sparse(root / "edit.mp4", 60 * kMiB);
  auto session = sessions::new_scan_session(home_.env());
  auto result = scan({root.string(), std::nullopt, std::nullopt, false}, session.get());
  ASSERT_TRUE(result);
  ASSERT_EQ(result->candidates.size(), 2u);
  session->mark_complete();
  // Changed after the scan took its record, by size as well as by time. The untouched file must
  // still verify in the same session.
  fs::resize_file(root / "edit.mp4", 61 * kMiB);
  EXPECT_TRUE(sessions::verify_scanned_file(*session, (root / "keep.mp4").string()));
  EXPECT_EQ(sessions::verify_scanned_file(*session, (root / "edit.mp4").string()),
            base::fail("File changed or was not in this scan; scan again"));
}

// Drive space is filled in only when the scanned root is itself a mount point. An ordinary folder
// has none, and neither has a folder below the mounted volume, though the scan succeeds there too.
// Without a usable NTFS mount the rest is skipped.
TEST_F(LargeFiles, DriveSpaceOfAMountPointRoot) {
  sparse(root / "v.mp4", 60 * kMiB);
  EXPECT_FALSE(scan_all().drive_space);
  test_support::NtfsMount ntfs(home_.outside() / "ntfs");
  if (!ntfs.ok()) GTEST_SKIP() << ntfs.why_not();
  auto result = scan({ntfs.point().string(), std::nullopt, std::nullopt, false});
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->drive_space);
  EXPECT_EQ(result->drive_space->drive, ntfs.point().string());
  EXPECT_GT(result->drive_space->total_bytes, 0u);
  fs::create_directories(ntfs.point() / "below");
  result = scan({(ntfs.point() / "below").string(), std::nullopt, std::nullopt, false});
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->drive_space);
}

TEST_F(LargeFiles, TheSystemRootNeedsTheFlag) {
  EXPECT_EQ(scan({"/", std::nullopt, std::nullopt, false}),
            base::fail("System drive root is blocked. Please choose a user folder such as Downloads, Desktop, Videos, "
                       "or a project export folder."));
  // A path that does not exist is refused with the same text as a link, not with one of its own.
  EXPECT_EQ(scan({(root / "missing").string(), std::nullopt, std::nullopt, false}),
            base::fail("Links and reparse points are not allowed"));
}

TEST_F(LargeFiles, TheReplysKeysInOrder) {
  sparse(root / "Videos" / "clip.mp4", 60 * kMiB);
  // A fixed time makes modified_at predictable: 1704153600 seconds in UTC, shown as milliseconds.
  // from_sys converts it because the file clock may count from another epoch.
  const auto when = fs::file_time_type::clock::from_sys(
      std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::year{2024} / 1 / 2}.time_since_epoch()});
  fs::last_write_time(root / "Videos" / "clip.mp4", when);
  auto result = scan_all("Video");
  // The id and the elapsed time differ from run to run, so they are overwritten before the text is
  // compared.
  result.scan_id = "fixture-scan-0000001";
  result.elapsed_ms = 7;
  std::string text = payload::to_json(result);
  const std::string at = root.string();
  // Replaces the temporary path wherever it occurs. The loop ends because "ROOT" does not contain
  // the path it replaces.
  for (std::size_t i; (i = text.find(at)) != std::string::npos;) text.replace(i, at.size(), "ROOT");
  // The order of the keys is part of the check. A missing drive space is written as null rather
  // than left out, and the mode given as "Video" comes back in lower case.
  EXPECT_EQ(text,
            R"({"scan_id":"fixture-scan-0000001","policy_version":"windows-cleanup-v2","elapsed_ms":7,"truncated":false,)"
            R"("root_path":"ROOT","min_size_bytes":52428800,"mode":"video","scanned_files":1,"skipped_dirs":0,)"
            R"("protected_dirs":0,"protected_files":0,"denied_dirs":0,"drive_space":null,"candidates":[)"
            R"({"id":"lf-1","path":"ROOT/Videos/clip.mp4","name":"clip.mp4","extension":"mp4","category":"video",)"
            R"("size_bytes":62914560,"modified_at":1704153600000,"folder_hint":"Videos","risk":"medium",)"
            R"("local_reason":"大文件候选项，需要结合用途确认"}],"unlisted_kind":0,"unlisted_mode":0,)"
            R"("unlisted_protected":0})");
}

}  // namespace
