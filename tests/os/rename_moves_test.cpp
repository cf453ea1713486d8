/*
 * Checks the step that prepares a rename before a file is moved: choosing a staging name,
 * capturing the file's identity and, for an undo, comparing the file with its record. What the
 * code learns about files comes through a RenameProbe, which is either backed by the real file
 * system or made to fail with a chosen error. The calls share a RenameBatch, whose position moves
 * on with each pair, even one that fails. Undo attempts therefore set it back to 0 before they try
 * the same single record again.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/system_env.h"
#include "os/rename_moves.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

using namespace os::rename_moves;

class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("rename-moves") {}
  std::filesystem::path write(const std::string& name, std::string_view content) const {
    const auto file = path() / name;
    test_support::write_text(file, content);
    return file;
  }
};

// The rename tool's probe: a look through the environment, links not followed.
RenameProbe probe_through(os::Env& env) {
  return [&env](const std::filesystem::path& path) -> std::expected<ProbedFile, int> {
    auto info = env.file_info(path, os::Follow::No);
    // Just the error number is passed on, which lets the callers tell absence (ENOENT) from other
    // failures.
    if (!info) return std::unexpected(info.error().code);
    const auto kind = info->kind == os::FileKind::Regular     ? ProbedFile::Kind::Regular
                      : info->kind == os::FileKind::Directory ? ProbedFile::Kind::Directory
                      : info->kind == os::FileKind::Symlink   ? ProbedFile::Kind::Symlink
                                                              : ProbedFile::Kind::Other;
    return ProbedFile{kind, info->device, info->inode, info->size, info->modified_ns};
  };
}

// Has to be defined before probe, which keeps a reference to it; globals in one file are set up in
// order of definition and destroyed in reverse.
os::SystemEnv system_env;
const RenameProbe probe = probe_through(system_env);

// Records the file as it is now, under its present path, as if it had just been renamed from
// earlier_name. Identity has two layers, an error and an empty value for a missing file, hence the
// double dereference.
UndoEntry undo_record_for(const std::filesystem::path& file, const std::string& earlier_name) {
  auto identity = capture_file_identity(probe, file);
  auto state = read_undo_source_state(probe, file);
  EXPECT_TRUE(identity && *identity && state);
  return UndoEntry{{file.string(), earlier_name}, state->bytes, state->modified_ms, **identity};
}

TEST(RenameMoves, StagingNamesAndIdentity) {
  TempDir dir;
  const auto a = dir.write("a.txt", "aaa");
  const auto b = dir.write("b.txt", "bb");
  // The stamp is 2^64 + 5, or 18446744073709551621. Cut to 64 bits it would appear as 5 in the
  // staging names.
  RenameBatch batch{4242, (static_cast<unsigned __int128>(1) << 64) + 5, 0};
  auto first = prepare_rename_move(a, dir.path() / "x.txt", batch, std::nullopt, probe);
  auto second = prepare_rename_move(b, dir.path() / "y.txt", batch, std::nullopt, probe);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->temporary, dir.path() / ".plovarix-rename-4242-18446744073709551621-0");
  EXPECT_EQ(second->temporary, dir.path() / ".plovarix-rename-4242-18446744073709551621-1");
  EXPECT_EQ(batch.position, 2u);
  // The identity is the pair of device and inode, compared here with what stat reports directly.
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_EQ(first->identity, (FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}));
  EXPECT_NE(first->identity, second->identity);

  const RenameBatch now = start_rename_batch();
  EXPECT_EQ(now.process_id, static_cast<std::uint32_t>(::getpid()));
  // The bound is 1.6 billion seconds in nanoseconds, so a stamp counted in milliseconds or
  // microseconds would fall far below it.
  EXPECT_GT(now.stamp_nanos, static_cast<unsigned __int128>(1'600'000'000) * 1'000'000'000u);
  EXPECT_TRUE(staging_name(now, 0).starts_with(".plovarix-rename-" + std::to_string(::getpid()) + "-"));
}

TEST(RenameMoves, MissingSourceAndRefusedKinds) {
  TempDir dir;
  const auto a = dir.write("a.txt", "a");
  const auto gone = dir.path() / "gone.txt";
  RenameBatch batch{1, 2, 0};
  ASSERT_TRUE(prepare_rename_move(a, dir.path() / "b.txt", batch, std::nullopt, probe));
  EXPECT_EQ(prepare_rename_move(gone, dir.path() / "c.txt", batch, std::nullopt, probe).error(), "Source is missing");
  EXPECT_EQ(batch.position, 2u);  // the failed pair was counted too
  std::filesystem::create_directory(dir.path() / "folder");
  EXPECT_EQ(prepare_rename_move(dir.path() / "folder", dir.path() / "d", batch, std::nullopt, probe).error(),
            "Cannot verify file identity: " + (dir.path() / "folder").string());
  // The link points to a regular file, yet it is refused, because the probe reports the link
  // itself.
  std::filesystem::create_symlink(a, dir.path() / "link");
  EXPECT_EQ(capture_file_identity(probe, dir.path() / "link").error(),
            "Cannot verify file identity: " + (dir.path() / "link").string());
  EXPECT_EQ(read_undo_source_state(probe, dir.path() / "link").error(), "Undo source is no longer a regular file");
  // The same absence reads "Source is missing" when a move is prepared, but here the system's text
  // is passed on.
  EXPECT_EQ(read_undo_source_state(probe, gone).error(), "No such file or directory (os error 2)");
}

TEST(RenameMoves, UndoChecks) {
  TempDir dir;
  const auto file = dir.write("renamed.txt", "content");
  const UndoEntry record = undo_record_for(file, "original.txt");
  const auto original = dir.path() / "original.txt";
  std::vector<UndoEntry> records{record};

  RenameBatch batch{7, 9, 0};
  // An untouched file must pass first, so that the failures below can be put down to the change
  // made before each.
  auto ok = prepare_rename_move(file, original, batch, std::span<const UndoEntry>(records), probe);
  ASSERT_TRUE(ok) << ok.error();

  const std::string changed = "File changed after rename; undo stopped: " + file.string();

  // Edited: same identity, other size.
  dir.write("renamed.txt", "content, edited");
  // There is one record, for the first pair, so each attempt has to start again as the first pair.
  batch.position = 0;
  EXPECT_EQ(prepare_rename_move(file, original, batch, std::span<const UndoEntry>(records), probe).error(), changed);

  // Same size, other modification time.
  dir.write("renamed.txt", "content");
  // UTIME_OMIT leaves the access time alone; the modification time becomes 1,000,000 seconds after
  // the epoch.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // The record is taken again after the time is set. The next call then passes, and moving the
  // time to 2,000,000 seconds is the one change behind the failure after it.
  records[0] = undo_record_for(file, "original.txt");
  batch.position = 0;
  ASSERT_TRUE(prepare_rename_move(file, original, batch, std::span<const UndoEntry>(records), probe));
  times[1] = {2'000'000, 0};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  batch.position = 0;
  EXPECT_EQ(prepare_rename_move(file, original, batch, std::span<const UndoEntry>(records), probe).error(), changed);

  // Replaced by a copy under the same name: a new identity.
  records[0] = undo_record_for(file, "original.txt");
  const auto copy = dir.write("copy.tmp", "content");
  // The copy's inode takes over the old name, so path and size still match while the identity does
  // not.
  std::filesystem::rename(copy, file);
  batch.position = 0;
  EXPECT_EQ(prepare_rename_move(file, original, batch, std::span<const UndoEntry>(records), probe).error(), changed);

  // No identity is reported before any other check.
  records[0].identity.reset();
  batch.position = 0;
  EXPECT_EQ(prepare_rename_move(file, original, batch, std::span<const UndoEntry>(records), probe).error(),
            "Undo record has no file identity");
}

// A look that fails for another reason than absence stops the pair with the
// system's text; absence is only "missing" for the identity.
TEST(RenameMoves, FailedLooksReportTheSystemText) {
  TempDir dir;
  const auto file = dir.write("a.txt", "a");
  const std::vector<UndoEntry> records{undo_record_for(file, "b.txt")};
  const struct {
    int error;
    std::string identity;
    std::string state;
  } cases[] = {
      {EIO, "Input/output error (os error 5)", "Input/output error (os error 5)"},
      {EACCES, "Permission denied (os error 13)", "Permission denied (os error 13)"},
      {ENOENT, "", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const RenameProbe failing = [&](const std::filesystem::path&) -> std::expected<ProbedFile, int> {
      return std::unexpected(c.error);
    };
    auto identity = capture_file_identity(failing, file);
    // Absence is a valid answer for an identity: the call succeeds with no value. For the undo
    // state below, the same ENOENT is an error.
    if (c.identity.empty()) {
      ASSERT_TRUE(identity) << c.error;
      EXPECT_EQ(*identity, std::nullopt);
    } else {
      EXPECT_EQ(identity.error(), c.identity);
    }
    EXPECT_EQ(read_undo_source_state(failing, file).error(), c.state);
    // The source was seen; the look at the recorded path fails.
    int looks = 0;
    const RenameProbe second_fails = [&](const std::filesystem::path& path) -> std::expected<ProbedFile, int> {
      // The first look goes to the real file, so the source passes; the later ones return the
      // error of the case.
      if (looks++ == 0) return probe(path);
      return std::unexpected(c.error);
    };
    RenameBatch batch{1, 2, 0};
    auto move = prepare_rename_move(file, dir.path() / "b.txt", batch, std::span<const UndoEntry>(records), second_fails);
    ASSERT_FALSE(move);
    // A recorded file that has vanished counts as changed, while EIO and EACCES keep their own
    // text, so a failing disk is not reported as an edit.
    EXPECT_EQ(move.error(), c.identity.empty() ? "File changed after rename; undo stopped: " + file.string() : c.identity);
  }
}

}  // namespace
