/*
 * Moves files to the trash in a throwaway home and, when run as root, on an ntfs-3g mount that
 * serves as a second volume. A test writes a file, takes its stamp and hands both to
 * move_to_trash, which must refuse when the path no longer matches that stamp. The results are
 * read straight from the files and info folders, and trash-cli lists and restores some of them, so
 * the layout is not judged only by the code that wrote it. Further tests cover candidate names,
 * path encoding, measuring and emptying, and the last one runs the suites again as an unprivileged
 * user.
 */
#include "os/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "os/process.h"
#include "support/change_time.h"
#include "support/file_text.h"
#include "support/ntfs_mount.h"
#include "support/rerun.h"
#include "support/temp_home.h"

namespace os {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  test_support::write_text(path, text);
}

// Stamps the entry itself, not what a link points to. A failed stat marks the test failed and
// yields an empty stamp, so the caller still runs on.
FileStamp stamp_at(const fs::path& path) {
  auto info = stat_at(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
  EXPECT_TRUE(info) << path;
  return info ? stamp_of(*info) : FileStamp{};
}

// The mask keeps the setuid, setgid and sticky bits along with the nine permission bits, and lstat
// keeps a link from being judged by its target's mode.
std::uint32_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// trash-cli, the outside reader of the layout, run in the temporary home.
std::string trash_cli(const test_support::TempHome& home, const std::string& program,
                      const std::vector<std::string>& args = {}, std::string_view input = {},
                      const std::optional<fs::path>& folder = std::nullopt) {
  SpawnOptions options;
  options.program = program;
  options.args = args;
  options.working_dir = folder;
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  // With both streams in one, the program's own error text appears in the failure message below.
  options.stderr_to_stdout = true;
  for (const auto& variable : home.environment()) options.env_set.push_back(variable);
  // Pushed after the home's variables, so the UTF-8 locale is set whatever the caller's session
  // uses.
  options.env_set.push_back({"LC_ALL", "C.UTF-8"});
  auto ran = run_with_deadline(options, std::chrono::seconds(60), input);
  // Three things must hold: the program started, it ended within the deadline with a status, and
  // that status was success. A failure is recorded but does not stop the calling test.
  EXPECT_TRUE(ran && ran->status && ran->status->success()) << program << ": " << (ran ? ran->stdout_bytes : ran.error());
  return ran ? ran->stdout_bytes : std::string();
}

// trash-list also reads every mounted volume's trash, which other tests may be filling.
std::string lines_naming(const std::string& listed, const fs::path& under) {
  std::istringstream lines(listed);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    // The leading space and the trailing slash pin both ends of the folder's path: for /tmp/h, a
    // line naming /tmp/h/a matches while /tmp/h2/a does not.
    if (line.find(" " + under.string() + "/") != std::string::npos) out += line + "\n";
  }
  return out;
}

// Skips the 13 characters of the key and takes the 19 of a date such as 2024-01-01T00:00:00. A
// cut-off date comes back shorter, so callers check the size before they index into it.
std::string deletion_date_of(const std::string& info) {
  const auto at = info.find("DeletionDate=");
  return at == std::string::npos ? std::string() : info.substr(at + 13, 19);
}

TEST(Trash, AHomeFileGoesToTheHomeTrashAndComesBack) {
  test_support::TempHome home("trash");
  const fs::path file = home.documents() / "report.pdf";
  write_file(file, "the report's bytes");
  // The stamp is taken while the arguments are evaluated, so it describes the file just before the
  // move.
  auto moved = move_to_trash(home.env(), file.string(), stamp_at(file));
  ASSERT_TRUE(moved) << moved.error().code;
  const fs::path trash = home.data_home() / "Trash";
  EXPECT_TRUE(moved->home);
  EXPECT_EQ(moved->name, "report.pdf");
  EXPECT_EQ(moved->trash_files, trash / "files");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read_text(trash / "files" / "report.pdf"), "the report's bytes");
  EXPECT_EQ(mode_of(trash / "files"), 0700u);
  EXPECT_EQ(mode_of(trash / "info"), 0700u);
  // The info file records where a document came from, so it must be readable by its owner alone,
  // as its folder is.
  EXPECT_EQ(mode_of(trash / "info" / "report.pdf.trashinfo"), 0600u);
  const std::string info = read_text(trash / "info" / "report.pdf.trashinfo");
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + file.string() + "\nDeletionDate=")) << info;
  const std::string date = deletion_date_of(info);
  ASSERT_EQ(date.size(), 19u) << info;
  EXPECT_EQ(date[4], '-');
  EXPECT_EQ(date[10], 'T');
  EXPECT_EQ(trash_info_original_path(info), file.string());

  // What the user's file manager would show and restore.
  std::string listed = date;
  // trash-list prints a space between date and time where the info file has a T, at index 10.
  listed[10] = ' ';
  EXPECT_EQ(lines_naming(trash_cli(home, "trash-list"), home.root()), listed + " " + file.string() + "\n");
  // The 0 on standard input answers the prompt of trash-restore and picks the first entry, here
  // the only file trashed from this folder.
  trash_cli(home, "trash-restore", {home.documents().string()}, "0\n", home.documents());
  EXPECT_EQ(read_text(file), "the report's bytes");
  // A restore has to take the info file away too, or the trash would go on listing a file it no
  // longer holds.
  EXPECT_FALSE(fs::exists(trash / "info" / "report.pdf.trashinfo"));
}

TEST(Trash, TwoFilesOfOneNameGetTwoTrashNames) {
  test_support::TempHome home("trash");
  const fs::path first = home.documents() / "one" / "a b%.pdf";
  const fs::path second = home.documents() / "two" / "a b%.pdf";
  write_file(first, "1");
  write_file(second, "2");
  // Both files have the same base name, so the second finds its name taken and gets the number 2
  // before its extension.
  auto a = move_to_trash(home.env(), first.string(), stamp_at(first));
  auto b = move_to_trash(home.env(), second.string(), stamp_at(second));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->name, "a b%.pdf");
  EXPECT_EQ(b->name, "a b%.2.pdf");
  const fs::path info = home.data_home() / "Trash" / "info";
  const std::string text = read_text(info / "a b%.2.pdf.trashinfo");
  // The info file keeps the original path, not the numbered trash name, with the space written as
  // %20 and the percent sign as %25.
  EXPECT_NE(text.find("Path=" + percent_encode_path(second.string()) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a%20b%25.pdf"), std::string::npos) << text;
  const std::string listed = trash_cli(home, "trash-list");
  // trash-list decodes the paths again, so the plain names are searched for here.
  EXPECT_NE(listed.find(" " + first.string() + "\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find(" " + second.string() + "\n"), std::string::npos) << listed;
  EXPECT_EQ(read_text(home.data_home() / "Trash" / "files" / "a b%.2.pdf"), "2");
}

TEST(Trash, AFileSwappedBeforeTheMoveStaysAndNothingIsLeftInTheTrash) {
  test_support::TempHome home("trash");
  const fs::path file = home.documents() / "swap.txt";
  write_file(file, "checked");
  const FileStamp stamp = stamp_at(file);
  TrashHooks hooks;
  // Runs inside move_to_trash, after the caller's stamp was taken, and puts a different file under
  // the same name at the moment a race would matter.
  hooks.before_stamp_check = [&] {
    fs::remove(file);
    write_file(file, "the replacement");
  };
  // The owner is passed explicitly only because the hooks come after it in the parameter list.
  auto moved = move_to_trash(home.env(), file.string(), stamp, current_trash_owner(), hooks);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().failure, TrashFailure::Changed);
  EXPECT_EQ(read_text(file), "the replacement");
  // A refused move must undo its own preparations: an info file left behind would describe a file
  // that was never trashed.
  EXPECT_TRUE(test_support::folder_names(home.data_home() / "Trash" / "info").empty());
  EXPECT_TRUE(test_support::folder_names(home.data_home() / "Trash" / "files").empty());
  // A write that sets the modification time back still shows in the change time.
  const FileStamp before = stamp_at(file);
  // Change times advance in steps. Without this wait the write below could land in the same step
  // as the stamp, and the two would look equal.
  test_support::wait_for_next_change_time(home.outside());
  const auto written = fs::last_write_time(file);
  // The new text has the same 15 bytes in length as the old one, so the size cannot give the
  // change away, nor can the modification time once it is set back.
  write_file(file, "the replacemenT");
  fs::last_write_time(file, written);
  EXPECT_EQ(move_to_trash(home.env(), file.string(), before).error().failure, TrashFailure::Changed);
  EXPECT_TRUE(fs::exists(file));
}

TEST(Trash, NamesThatRefuseAMove) {
  test_support::TempHome home("trash");
  const fs::path file = home.documents() / "f.txt";
  write_file(file, "x");
  fs::create_directory_symlink(home.documents(), home.root() / "docs-link");
  const auto stamp = stamp_at(file);
  // The stamp fits the real file, so only the link in the folder part of the path can cause this
  // refusal.
  EXPECT_EQ(move_to_trash(home.env(), (home.root() / "docs-link" / "f.txt").string(), stamp).error().code, ELOOP);
  EXPECT_EQ(move_to_trash(home.env(), "relative/f.txt", stamp).error().code, EINVAL);
  // A file that is gone counts as changed since it was stamped, not as a separate kind of failure.
  EXPECT_EQ(move_to_trash(home.env(), (home.documents() / "missing").string(), stamp).error().failure,
            TrashFailure::Changed);
  EXPECT_TRUE(fs::exists(file));
}

TEST(Trash, CandidateNamesAndInfoTexts) {
  // Attempt 1 keeps the name. Later numbers go before the last dot, so archive.tar.gz becomes
  // archive.tar.3.gz. A leading dot does not start an extension, and without one the number goes
  // at the end.
  EXPECT_EQ(trash_candidate_name("report.pdf", 1), "report.pdf");
  EXPECT_EQ(trash_candidate_name("report.pdf", 2), "report.2.pdf");
  EXPECT_EQ(trash_candidate_name("archive.tar.gz", 3), "archive.tar.3.gz");
  EXPECT_EQ(trash_candidate_name(".bashrc", 2), ".bashrc.2");
  EXPECT_EQ(trash_candidate_name("README", 4), "README.4");
  EXPECT_EQ(percent_encode_path("/home/u/a b%.pdf"), "/home/u/a%20b%25.pdf");
  // Encoding works on bytes: the one letter ä is two bytes in UTF-8 and becomes %C3%A4, while
  // slashes and the marks ~ _ - . stay as they are.
  EXPECT_EQ(percent_encode_path("/x/ä~_-."), "/x/%C3%A4~_-.");
  EXPECT_EQ(trash_info_original_path("[Trash Info]\nPath=/a%20b\nDeletionDate=2024-01-01T00:00:00\n"), "/a b");
  // A path counts only under the Trash Info heading, and an escape that is cut short or not
  // hexadecimal rejects the whole text instead of giving a wrong path.
  EXPECT_EQ(trash_info_original_path("[Other]\nPath=/a\n"), std::nullopt);
  EXPECT_EQ(trash_info_original_path("[Trash Info]\nPath=/a%2\n"), std::nullopt);
  EXPECT_EQ(trash_info_original_path("[Trash Info]\nPath=/a%zz\n"), std::nullopt);
  // Only the text up to the date is compared. The path must then survive the way back through the
  // parser.
  const std::string text = trash_info_text("/a/b c", 0);
  EXPECT_TRUE(text.starts_with("[Trash Info]\nPath=/a/b%20c\nDeletionDate=")) << text;
  EXPECT_EQ(trash_info_original_path(text), "/a/b c");
}

TEST(Trash, MeasureAndEmptyFollowNoLink) {
  test_support::TempHome home("trash");
  const fs::path outside = home.outside() / "keep.txt";
  write_file(outside, "must stay");
  write_file(home.documents() / "a.txt", "12345");
  write_file(home.documents() / "folder" / "deep" / "b.txt", "123");
  // This move comes first because the rename below needs the trash's files folder to exist.
  ASSERT_TRUE(move_to_trash(home.env(), (home.documents() / "a.txt").string(), stamp_at(home.documents() / "a.txt")));
  // Trashed folders come from file managers; the walk measures and empties them too.
  const fs::path files = home.data_home() / "Trash" / "files";
  // Goes straight into the files folder, so this entry has no info file beside it.
  fs::rename(home.documents() / "folder", files / "folder");
  fs::create_symlink(outside, files / "folder" / "link");
  const auto measured = measure_trashes(home.env());
  // 5 bytes for a.txt, 3 for b.txt, and for the link the length of its target's path. The 9 bytes
  // behind the link are not counted, nor are folders or info files.
  EXPECT_EQ(measured.bytes, 5u + 3u + outside.string().size());
  EXPECT_EQ(existing_trashes(home.env()), (std::vector<fs::path>{home.data_home() / "Trash"}));
  const auto freed = empty_trashes(home.env());
  // Emptying has to report the same figures as the measurement before it, since nothing changed in
  // between.
  EXPECT_EQ(freed.bytes, measured.bytes);
  EXPECT_EQ(freed.entries, measured.entries);
  EXPECT_TRUE(test_support::folder_names(files).empty());
  EXPECT_TRUE(test_support::folder_names(home.data_home() / "Trash" / "info").empty());
  // The link was removed as an entry of its own, and the file it pointed to is untouched.
  EXPECT_EQ(read_text(outside), "must stay");
}

// The rows on a second file system: ntfs-3g shows every file as root's, so
// the user's own trash there can only be root's.
class TrashOnFuse : public ::testing::Test {
 protected:
  // False (the test skipped) where the mount cannot be made.
  bool mount(const std::string& options) {
    if (::geteuid() != 0) {
      skip("the FUSE trash rows run as root (ntfs-3g maps every file to root)");
      return false;
    }
    // The mount point lies outside the temporary home's own folders, so files there cannot simply
    // be renamed into the home trash.
    ntfs_ = std::make_unique<test_support::NtfsMount>(home_.outside() / "ntfs", options);
    if (!ntfs_->ok()) {
      skip(ntfs_->why_not());
      return false;
    }
    return true;
  }
  // GTEST_SKIP returns from the function it stands in, which must be void. It ends only this
  // helper, so mount() also returns false and each test returns on that.
  void skip(const std::string& why) { GTEST_SKIP() << why; }
  // Drops the mount before home_ is destroyed, because the mount point lies inside a folder that
  // home_ provides.
  void TearDown() override { ntfs_.reset(); }
  // Needs a successful mount() first, as ntfs_ is null until then.
  const fs::path& point() const { return ntfs_->point(); }

  test_support::TempHome home_{"trash"};
  std::unique_ptr<test_support::NtfsMount> ntfs_;
};

TEST_F(TrashOnFuse, TheTopdirTrashWithARelativePath) {
  if (!mount("permissions")) return;
  const fs::path file = point() / "docs" / "on ntfs.txt";
  write_file(file, "ntfs bytes");
  auto moved = move_to_trash(home_.env(), file.string(), stamp_at(file));
  ASSERT_TRUE(moved) << moved.error().code;
  EXPECT_FALSE(moved->home);
  // The 0 is the user id, which is certain here because mount() lets only root through.
  EXPECT_EQ(moved->trash_files, point() / ".Trash-0" / "files");
  EXPECT_EQ(read_text(point() / ".Trash-0" / "files" / "on ntfs.txt"), "ntfs bytes");
  const std::string info = read_text(point() / ".Trash-0" / "info" / "on ntfs.txt.trashinfo");
  // In a volume's own trash the path is relative to the mount point, so the entry stays right if
  // the volume is mounted elsewhere.
  EXPECT_NE(info.find("\nPath=docs/on%20ntfs.txt\n"), std::string::npos) << info;
  const std::string listed = trash_cli(home_, "trash-list");
  EXPECT_NE(listed.find(" " + file.string() + "\n"), std::string::npos) << listed;
  EXPECT_EQ(existing_trashes(home_.env()).back(), point() / ".Trash-0");
}

TEST_F(TrashOnFuse, AStickyDotTrashHoldsTheUsersFolder) {
  if (!mount("permissions")) return;
  fs::create_directory(point() / ".Trash");
  // The leading 1 is the sticky bit: everyone may create entries in the shared folder, but may not
  // remove those of others.
  fs::permissions(point() / ".Trash", fs::perms(01777));
  const fs::path file = point() / "f.txt";
  write_file(file, "x");
  auto moved = move_to_trash(home_.env(), file.string(), stamp_at(file));
  ASSERT_TRUE(moved) << moved.error().code;
  EXPECT_EQ(moved->trash_files, point() / ".Trash" / "0" / "files");
  EXPECT_EQ(mode_of(point() / ".Trash" / "0"), 0700u);
  // The per-user folder at the top of the volume is only the second choice and must not appear
  // while the shared one is usable.
  EXPECT_FALSE(fs::exists(point() / ".Trash-0"));
  // Without the sticky bit the shared folder is not used.
  fs::permissions(point() / ".Trash", fs::perms(0777));
  write_file(point() / "g.txt", "y");
  auto again = move_to_trash(home_.env(), (point() / "g.txt").string(), stamp_at(point() / "g.txt"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->trash_files, point() / ".Trash-0" / "files");
}

TEST_F(TrashOnFuse, APlantedLinkIsNoTrash) {
  if (!mount("permissions")) return;
  const fs::path elsewhere = home_.outside() / "elsewhere";
  fs::create_directories(elsewhere);
  // With no .Trash present, this link sits at the only place left for a trash on the volume.
  fs::create_directory_symlink(elsewhere, point() / ".Trash-0");
  const fs::path file = point() / "f.txt";
  write_file(file, "stays");
  auto moved = move_to_trash(home_.env(), file.string(), stamp_at(file));
  ASSERT_FALSE(moved);
  // The move must fail rather than fall back to copying the file into the home trash.
  EXPECT_EQ(moved.error().failure, TrashFailure::NoTrash);
  EXPECT_EQ(read_text(file), "stays");
  EXPECT_TRUE(test_support::folder_names(elsewhere).empty());
}

TEST_F(TrashOnFuse, AReadOnlyMountKeepsTheFile) {
  if (!mount("permissions")) return;
  const fs::path file = point() / "keep.txt";
  write_file(file, "kept");
  // Done after the write, since the file could not be created on a read-only mount.
  ASSERT_TRUE(ntfs_->remount("ro,permissions")) << ntfs_->why_not();
  auto moved = move_to_trash(home_.env(), file.string(), stamp_at(file));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().failure, TrashFailure::NoTrash);
  // The system's own error is passed on with the failure, so a caller can tell a read-only volume
  // from other reasons.
  EXPECT_EQ(moved.error().code, EROFS);
  EXPECT_EQ(read_text(file), "kept");
}

TEST(TrashAsUser, TheSuitePassesWithoutRootsRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "already unprivileged";
  // In the filter the dot after Trash is literal, so TrashAsUser itself is not matched and the run
  // does not start itself again.
  const auto ran = test_support::run_tests_as_nobody("Trash.*:TrashOnFuse.*");
  EXPECT_TRUE(ran.passed) << ran.output;
}

}  // namespace
}  // namespace os
