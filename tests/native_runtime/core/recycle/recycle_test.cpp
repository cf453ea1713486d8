/*
 * Drives the move of files to the trash of a temporary home at three levels: a whole request
 * against a scan session and its scope, the check and move of single paths, and the retry of those
 * that failed. The move is a function handed in, so a test can use the real trash or one that
 * fails as told. Outcomes keep the order of the paths, and a refused path does not stop the ones
 * after it. The last tests read the sources for removals and run the suite again without root's
 * rights.
 */
#include "native_runtime/core/recycle/recycle.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "native_runtime/core/scan_sessions/session_support.h"
#include "payload/write.h"
#include "support/file_text.h"
#include "support/rerun.h"
#include "support/temp_home.h"

namespace native_runtime::core::recycle {
namespace {

namespace fs = std::filesystem;
using session_test::scanned;
using session_test::write_file;
using test_support::read_text;

// Turns success into the word "moved", so that successes and failures can be compared in one list
// of strings.
std::string error_of(const base::Status& status) { return status ? std::string("moved") : status.error(); }

// Keeps the order, so text i belongs to path i of the request.
std::vector<std::string> texts(const std::vector<base::Status>& outcomes) {
  std::vector<std::string> out;
  for (const auto& outcome : outcomes) out.push_back(error_of(outcome));
  return out;
}

// Accepts every path with the stamp it has now.
base::Result<os::FileStamp> current_stamp(const std::string& path) {
  // With AT_SYMLINK_NOFOLLOW a link is stamped as itself and not as the file it points to.
  auto info = os::stat_at(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
  if (!info) return base::fail("cannot stat");
  return os::stamp_of(*info);
}

// home has to be declared before root: members are initialized in that order, and root is built
// from home.documents().
struct Scope {
  test_support::TempHome home{"recycle"};
  fs::path root = home.documents() / "scan";
  fs::path trash_files() const { return home.data_home() / "Trash" / "files"; }
};

TEST(RecycleFilesInScope, WholeRequestRefusalsTouchNothing) {
  Scope s;
  const fs::path file = s.root / "a.txt";
  write_file(file, "x");
  auto session = scanned(s.home.env(), s.root, {file});
  auto move = user_trash_move(s.home.env());
  const std::vector<std::string> one{file.string()};
  // One over the limit, with the same valid path each time, so only the count can be the reason
  // for the refusal.
  const std::vector<std::string> too_many(201, file.string());
  // Keeps session and move the same for each call, so a case differs only in its paths and its
  // root. A request that gets through would show up as "handled".
  const auto refusal = [&](std::span<const std::string> paths, std::optional<std::string_view> root) {
    auto result = recycle_files_in_scope(s.home.env(), paths, root, *session, move);
    return result ? std::string("handled") : result.error();
  };
  EXPECT_EQ(refusal(too_many, s.root.string()), "Select at most 200 files per operation");
  EXPECT_EQ(refusal(one, std::nullopt), "A scan scope is required");
  EXPECT_EQ(refusal(one, "  "), "A scan scope is required");
  // The length of 6 keeps the NUL and the x after it; without it the view would end at "/tmp",
  // which is a real folder.
  EXPECT_EQ(refusal(one, std::string_view("/tmp\0x", 6)), "Invalid scan scope");
  EXPECT_EQ(refusal(one, (s.root / "missing").string()),
            "Cannot access scan scope: No such file or directory (os error 2)");
  EXPECT_EQ(refusal(one, file.string()), "Scan scope must be a folder");
  // Checked after all six refusals: the file is still in place, and not even the trash folder has
  // been made.
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(s.trash_files()));
  // 200 paths are handled (the same file: moved once, then gone).
  const std::vector<std::string> two_hundred(200, file.string());
  auto handled = recycle_files_in_scope(s.home.env(), two_hundred, s.root.string(), *session, move);
  ASSERT_TRUE(handled) << handled.error();
  // Repeated paths are counted one by one and not merged: 1 moved and 199 failed make 200, and the
  // request as a whole still succeeds.
  EXPECT_EQ(handled->requested, 200u);
  EXPECT_EQ(handled->moved, 1u);
  EXPECT_EQ(handled->failed, 199u);
}

TEST(RecycleFilesInScope, OneItemAPathInOrder) {
  Scope s;
  const fs::path first = s.root / "first.bin";
  const fs::path third = s.root / "sub" / "third.bin";
  const fs::path outside = s.home.documents() / "outside.bin";
  write_file(first, std::string(100, 'a'));
  write_file(third, std::string(23, 'c'));
  write_file(outside, "o");
  // outside.bin is part of the scan too, so its refusal below can only come from the scope and not
  // from a missing scan entry.
  auto session = scanned(s.home.env(), s.root, {first, third, outside});
  // The third path takes a detour through "..", and the root below ends in a slash. Both have to
  // be normalized before the scope comparison, and the item reports the plain path.
  const std::vector<std::string> paths{first.string(), outside.string(), s.root.string() + "/sub/../sub/third.bin"};
  auto result = recycle_files_in_scope(s.home.env(), paths, s.root.string() + "/", *session,
                                       user_trash_move(s.home.env()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->requested, 3u);
  EXPECT_EQ(result->moved, 2u);
  EXPECT_EQ(result->failed, 1u);
  // 100 + 23 bytes; the one byte of the refused file is not counted.
  EXPECT_EQ(result->freed_bytes, 123u);
  ASSERT_EQ(result->items.size(), 3u);
  EXPECT_EQ(result->items[0], (RecycleItemResult{first.string(), true, std::nullopt}));
  EXPECT_EQ(result->items[1],
            (RecycleItemResult{outside.string(), false, std::string("File is outside the current scan scope")}));
  EXPECT_EQ(result->items[2], (RecycleItemResult{third.string(), true, std::nullopt}));
  EXPECT_EQ(read_text(s.trash_files() / "third.bin"), std::string(23, 'c'));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(payload::to_json(result->items[1]),
            R"({"path":")" + outside.string() + R"(","ok":false,"error":"File is outside the current scan scope"})");
  EXPECT_EQ(payload::to_json(RecycleMoveResult{}), R"({"requested":0,"moved":0,"failed":0,"freed_bytes":0,"items":[]})");
}

TEST(RecycleFilesInScope, NoPathsAndAnUnverifiedFile) {
  Scope s;
  const fs::path known = s.root / "known.txt";
  const fs::path unknown = s.root / "unknown.txt";
  write_file(known, "k");
  auto session = scanned(s.home.env(), s.root, {known});
  // Written after the scan, so the session knows nothing of this file although it lies inside the
  // scope. Writing it earlier would not change that, as only known.txt is handed to scanned.
  write_file(unknown, "u");
  // An empty list is a success with zero counts, unlike a missing scope, which refuses the
  // request.
  auto empty = recycle_files_in_scope(s.home.env(), {}, s.root.string(), *session, user_trash_move(s.home.env()));
  ASSERT_TRUE(empty);
  EXPECT_EQ(payload::to_json(*empty), R"({"requested":0,"moved":0,"failed":0,"freed_bytes":0,"items":[]})");
  const std::vector<std::string> paths{unknown.string()};
  auto result = recycle_files_in_scope(s.home.env(), paths, s.root.string(), *session, user_trash_move(s.home.env()));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->items.front().error, "File changed or was not in this scan; scan again");
  EXPECT_TRUE(fs::exists(unknown));
  // A cancelled session moves nothing.
  clear_scan_file_registry(*session);
  // known.txt was in the scan, so only the cleared registry can stop it. The error also differs
  // from the one for an unscanned file, which lets a caller tell the two apart.
  const std::vector<std::string> again{known.string()};
  result = recycle_files_in_scope(s.home.env(), again, s.root.string(), *session, user_trash_move(s.home.env()));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->items.front().error, "cleanup-scan-cancelled");
  EXPECT_TRUE(fs::exists(known));
}

TEST(RecyclePathsWithShell, TheCheckTheMoveAndWhatIsLeft) {
  Scope s;
  const std::vector<std::string> paths{(s.root / "1").string(), (s.root / "2").string(), (s.root / "3").string()};
  for (const auto& path : paths) write_file(path, "x");
  const auto check = [&](const std::string& path) -> base::Result<os::FileStamp> {
    // Refusing the middle path shows that the loop goes on: the third file is still moved, and the
    // check's own text becomes the outcome.
    if (path == paths[1]) return base::fail("refused by the check");
    return current_stamp(path);
  };
  const auto outcomes = recycle_paths_with_shell(s.home.env(), paths, check, user_trash_move(s.home.env()));
  EXPECT_EQ(texts(outcomes), (std::vector<std::string>{"moved", "refused by the check", "moved"}));
  EXPECT_TRUE(fs::exists(paths[1]));
  EXPECT_EQ(test_support::folder_names(s.trash_files()), (std::vector<std::string>{"1", "3"}));

  // A move that says it moved, one that failed, and no trash at all.
  const std::vector<std::string> left{paths[1]};
  const auto accept = [](const std::string& path) { return current_stamp(path); };
  // Reports success but leaves the file where it is. The expected failure below shows that the
  // word of the move is not enough: the file must be gone from its path as well.
  const TrashMove claims = [](const std::string&, const os::FileStamp&) -> std::expected<os::TrashedFile, os::TrashError> {
    return os::TrashedFile{};
  };
  EXPECT_EQ(texts(recycle_paths_with_shell(s.home.env(), left, accept, claims)),
            (std::vector<std::string>{"Windows did not move the file to the Recycle Bin"}));
  const TrashMove denied = [](const std::string&, const os::FileStamp&) -> std::expected<os::TrashedFile, os::TrashError> {
    return std::unexpected(os::TrashError{os::TrashFailure::Failed, EACCES});
  };
  // The code is 0x8007 followed by errno as four hex digits: EACCES is 13, which gives 000D.
  EXPECT_EQ(texts(recycle_paths_with_shell(s.home.env(), left, accept, denied)),
            (std::vector<std::string>{"Windows Recycle Bin API failed: 0x8007000D"}));
  const TrashMove no_trash = [](const std::string&, const os::FileStamp&) -> std::expected<os::TrashedFile, os::TrashError> {
    return std::unexpected(os::TrashError{os::TrashFailure::NoTrash, EROFS});
  };
  // NoTrash has its own text, apart from a move that failed; EROFS is 30, hence 001E.
  EXPECT_EQ(texts(recycle_paths_with_shell(s.home.env(), left, accept, no_trash)),
            (std::vector<std::string>{"Cannot queue file: 0x8007001E"}));
  EXPECT_TRUE(fs::exists(paths[1]));
  // Zero stays plain zero and does not get the 0x8007 prefix.
  EXPECT_EQ(error_code_text(0), "0x00000000");
  EXPECT_EQ(error_code_text(ENOENT), "0x80070002");
}

TEST(RetryFailedRecycleItems, OneRetryForWhatCanStillBeRead) {
  Scope s;
  const std::vector<std::string> paths{(s.root / "flaky").string(), (s.root / "gone").string(),
                                       (s.root / "fine").string()};
  for (const auto& path : paths) write_file(path, "x");
  int attempts = 0;
  const auto real = user_trash_move(s.home.env());
  const TrashMove flaky = [&](const std::string& path, const os::FileStamp& stamp) -> std::expected<os::TrashedFile, os::TrashError> {
    // The path is compared first, so attempts counts calls for paths[0] alone. Its first call
    // fails with EBUSY; the second goes on to the real move.
    if (path == paths[0] && attempts++ == 0) return std::unexpected(os::TrashError{os::TrashFailure::Failed, EBUSY});
    return real(path, stamp);
  };
  const auto accept = [](const std::string& path) { return current_stamp(path); };
  auto first = recycle_paths_with_shell(s.home.env(), paths, accept, flaky);
  ASSERT_FALSE(first[0]);
  // A failure whose file has since gone cannot be read again: it stays.
  first[1] = base::fail("the first failure");
  // The first pass has already moved this file, which is why its failure is put in by hand above.
  // fs::remove returns false for a missing path and does not throw.
  fs::remove(paths[1]);
  // The old outcomes are handed over with the paths and matched by index. The success at index 2
  // stays as it is.
  const auto retried = retry_failed_recycle_items(s.home.env(), paths, std::move(first), accept, flaky);
  EXPECT_EQ(texts(retried), (std::vector<std::string>{"moved", "the first failure", "moved"}));
  // One call in the first pass and one in the retry; a third would mean that the retry repeats
  // itself.
  EXPECT_EQ(attempts, 2);
  // A path that fails its check again keeps its first failure.
  write_file(paths[1], "back");
  const auto refuse = [](const std::string&) -> base::Result<os::FileStamp> { return base::fail("no"); };
  std::vector<base::Status> failed{base::fail("first")};
  // subspan(1, 1) is paths[1] alone, to match the single outcome in failed. The file is back and
  // flaky would move it, so it is the check that stops the retry, and its "no" does not replace
  // "first".
  EXPECT_EQ(texts(retry_failed_recycle_items(s.home.env(), std::span(paths).subspan(1, 1), std::move(failed), refuse,
                                             flaky)),
            (std::vector<std::string>{"first"}));
}

TEST(RecycleTexts, WordForWord) {
  // Other code may compare or show these texts, so a changed letter has to fail here.
  EXPECT_EQ(kNotQueued, "File was not queued");
  EXPECT_EQ(kStillExists,
            "Windows reported success, but the file still exists. It may be in use or blocked by permissions.");
  EXPECT_EQ(kNoRecycleResult, "No recycle result");
  EXPECT_EQ(kScopeNotFolder, "Scan scope must be a folder");
}

// Nothing of the clean-up deletes: the only removals are the Trash's own
// (emptying it, taking back its info files, and the unlink that completes a
// link-then-unlink move).
TEST(RecycleSources, OnlyTheTrashRemovesAnything) {
  // The path is set when the test is built, and the sources are read from there at run time, so
  // the source tree has to be present.
  const fs::path source = PLOVARIX_SOURCE_DIR;
  // unlink matches inside longer names such as unlinkat. The word boundary before remove leaves
  // out names that merely end in it, such as do_remove(.
  const std::regex removal(R"((unlink|remove_entry|remove_folder_entry|\bremove\s*\(|rmdir|filesystem::remove))");
  for (const char* folder : {"src/native_runtime/core/recycle", "src/native_runtime/core/scan_sessions"}) {
    // Looks at the direct entries of the folder only. Comments count here as well, so even a
    // remark that says unlink fails the test.
    for (const auto& entry : fs::directory_iterator(source / folder)) {
      std::istringstream text(read_text(entry.path()));
      std::string line;
      for (int number = 1; std::getline(text, line); ++number)
        EXPECT_FALSE(std::regex_search(line, removal)) << entry.path() << ":" << number << ": " << line;
    }
  }
  // In the Trash, each removal is in one of the functions allowed one.
  const std::set<std::string> allowed{"move_entry", "walk_below", "empty_trash", "move_to_trash"};
  std::istringstream text(read_text(source / "src/os/trash.cpp"));
  std::string line;
  std::string function;
  // Matches a line that starts with a letter in the first column and takes the last lower-case
  // name before a parenthesis: "bool walk_below(int fd) {" gives walk_below. Indented lines do not
  // match, so a body line belongs to the definition last seen. Layout matters: a definition that
  // is indented would be credited to the function before it.
  const std::regex definition(R"(^[A-Za-z].*\b([a-z_]+)\()");
  for (int number = 1; std::getline(text, line); ++number) {
    std::smatch match;
    if (std::regex_search(line, match, definition)) function = match[1];
    // Skips lines that are comments as a whole; a remark behind code is still searched.
    if (line.find_first_not_of(' ') != std::string::npos && line.substr(line.find_first_not_of(' ')).starts_with("//"))
      continue;
    if (!std::regex_search(line, removal)) continue;
    // Before the first definition the name is empty, which is not in the set, so a removal up
    // there fails too.
    EXPECT_TRUE(allowed.contains(function)) << "trash.cpp:" << number << " in " << function << ": " << line;
    // Holds inside the allowed functions as well, and covers ::unlinkat because the text is
    // matched as a prefix.
    EXPECT_EQ(line.find("::unlink"), std::string::npos) << line;
    // move_to_trash may take back only its info file, so the line with the removal has to name
    // info_name.
    if (function == "move_to_trash") EXPECT_NE(line.find("info_name"), std::string::npos) << line;
  }
}

// Root passes most permission checks, so tests that pass as root may still fail for a user. The
// filter leaves this test out of the inner run, so that it does not start another.
TEST(RecycleAsUser, TheSuitePassesWithoutRootsRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "already unprivileged";
  const auto ran = test_support::run_tests_as_nobody("-RecycleAsUser.*");
  EXPECT_TRUE(ran.passed) << ran.output;
}

}  // namespace
}  // namespace native_runtime::core::recycle
