/*
 * Exercises directory access through open handles: listing, looking up, opening, creating, moving,
 * linking and removing entries by name relative to a folder. Much of it pins down which error each
 * refusal gives, above all that symbolic links are not followed and that existing names are not
 * replaced. The attribute tests then turn stat results into attribute bits, using the device of
 * the parent folder to recognise mount points. When run as root, the last test repeats both suites
 * as an unprivileged user, because root passes permission checks that others fail.
 */
#include "os/dir_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "os/file_attributes.h"
#include "support/file_text.h"
#include "support/ntfs_mount.h"
#include "support/rerun.h"
#include "support/temp_home.h"

namespace os {
namespace {

namespace fs = std::filesystem;
using test_support::write_text;

// Runs one full pass and returns the names. next() has three outcomes: a failed result, an empty
// optional at the end, or an entry. The first two both leave the loop, so a read error can't make
// it spin. Each name is copied into the set before the next call, as the reader reuses its buffer.
std::set<std::string> listed(const DirHandle& folder, EntryReader& reader) {
  std::set<std::string> names;
  EXPECT_TRUE(reader.start(folder));
  while (true) {
    auto entry = reader.next();
    EXPECT_TRUE(entry) << entry.error().text();
    if (!entry || !*entry) break;
    names.insert(std::string((*entry)->name));
  }
  return names;
}

TEST(DirHandle, ListsEveryEntryWithoutDotsAndReusesItsBuffer) {
  test_support::TempDir dir("dir-handle");
  // More names than one small buffer holds, so the listing takes several reads.
  std::set<std::string> made;
  // The names are 26 to 28 characters long, so 300 of them take over 7,800 bytes against the
  // reader's buffer of 1024.
  for (int i = 0; i < 300; ++i) {
    const std::string name = "file-" + std::to_string(i) + std::string(20, 'x');
    write_text(dir.path() / name, "x");
    made.insert(name);
  }
  fs::create_directory(dir.path() / "sub");
  made.insert("sub");
  auto folder = DirHandle::open_path(dir.path().string());
  ASSERT_TRUE(folder) << folder.error().text();
  EntryReader reader(1024);
  EXPECT_EQ(listed(*folder, reader), made);
  // A second pass over the same folder starts at its first entry again.
  EXPECT_EQ(listed(*folder, reader), made);
}

TEST(DirHandle, TypeHintsAndStatWithoutFollowing) {
  test_support::TempDir dir("dir-handle");
  write_text(dir.path() / "f", "12345");
  fs::create_directory(dir.path() / "d");
  fs::create_symlink("f", dir.path() / "l");
  auto folder = DirHandle::open_path(dir.path().string());
  ASSERT_TRUE(folder);
  EntryReader reader;
  ASSERT_TRUE(reader.start(*folder));
  std::map<std::string, EntryTypeHint> hints;
  // The loop condition ends on a failed read, while the inner check ends on the empty optional
  // that marks the end of the folder.
  while (auto entry = reader.next()) {
    if (!*entry) break;
    hints[std::string((*entry)->name)] = (*entry)->type;
  }
  // ext4 and tmpfs report types; a file system answering Unknown is allowed.
  for (const auto& [name, hint] : hints) {
    if (hint == EntryTypeHint::Unknown) continue;
    EXPECT_EQ(hint, name == "f" ? EntryTypeHint::Regular : name == "d" ? EntryTypeHint::Directory
                                                                        : EntryTypeHint::Symlink)
        << name;
  }
  auto link = folder->stat_entry("l");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->kind, FileKind::Symlink);
  auto file = folder->stat_entry("f");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind, FileKind::Regular);
  EXPECT_EQ(file->size, 5u);
  EXPECT_EQ(file->link_count, 1u);
  EXPECT_GT(file->changed_ns, 0);
  // An entry name must be a single component. A slash gives EINVAL before it matters whether the
  // target exists.
  EXPECT_EQ(folder->stat_entry("../x").error().code, EINVAL);
  // The link points at a regular file, so following it would give ENOTDIR. ELOOP shows that the
  // link itself was refused.
  EXPECT_EQ(folder->open_child("l").error().code, ELOOP);
  EXPECT_EQ(folder->open_child("f").error().code, ENOTDIR);
}

TEST(DirHandle, AFifoIsRefusedAtOnceWithoutBlocking) {
  test_support::TempDir dir("dir-handle");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  write_text(dir.path() / "plain", "data");
  fs::create_symlink("plain", dir.path() / "link");
  auto folder = DirHandle::open_path(dir.path().string());
  ASSERT_TRUE(folder);
  EntryReader reader;
  // The listing still shows the FIFO; it is opening it that is refused.
  EXPECT_TRUE(listed(*folder, reader).contains("pipe"));
  // Without a writer an ordinary open would wait for ever.
  auto fifo = folder->open_for_reading("pipe");
  ASSERT_FALSE(fifo);
  // A file of the wrong kind is reported through not_regular, for a FIFO and a link alike, so
  // callers can tell it from a plain failure such as the ENOENT below.
  EXPECT_TRUE(fifo.error().not_regular);
  auto link = folder->open_for_reading("link");
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().not_regular);
  auto plain = folder->open_for_reading("plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 4u);
  EXPECT_EQ(folder->open_for_reading("missing").error().code, ENOENT);
}

TEST(DirHandle, ALinkOnThePathFailsWithEloopOnBothRoads) {
  test_support::TempDir dir("dir-handle");
  // The tree holds a/real/c/file, and a/b is a link to real. So a/b/c exists for an ordinary open,
  // and the failures below come from the link alone.
  fs::create_directories(dir.path() / "a" / "real" / "c");
  fs::create_directory_symlink("real", dir.path() / "a" / "b");
  write_text(dir.path() / "a" / "real" / "c" / "file", "x");
  const std::string base = dir.path().string();
  // The link is the third component below the temporary folder.
  const std::string through = base + "/a/b/c";
  // Each road must give the same error codes, so that a caller sees no difference when one of them
  // can't be used.
  for (auto road : {LinkFreeRoad::Openat2, LinkFreeRoad::ComponentWalk, LinkFreeRoad::Automatic}) {
    auto opened = DirHandle::open_path(through, road);
    ASSERT_FALSE(opened) << static_cast<int>(road);
    EXPECT_EQ(opened.error().code, ELOOP) << static_cast<int>(road);
    EXPECT_EQ(open_without_links(through + "/file", O_RDONLY, road).error().code, ELOOP);
    // The link itself as the last component, with O_PATH too.
    EXPECT_EQ(open_without_links(base + "/a/b", O_PATH, road).error().code, ELOOP);
    EXPECT_EQ(DirHandle::open_path(base + "/a/b", road).error().code, ELOOP);
    // The same folder reached without the link opens, which shows that the road itself works.
    auto real = DirHandle::open_path(base + "/a/real/c", road);
    ASSERT_TRUE(real) << real.error().text();
    EXPECT_TRUE(real->stat_entry("file"));
    // A ".." is refused with EINVAL although the path would resolve to an existing folder. A
    // relative path, next, is refused the same way.
    EXPECT_EQ(open_without_links(base + "/a/../a/real", O_RDONLY, road).error().code, EINVAL);
    EXPECT_EQ(open_without_links("a/real", O_RDONLY, road).error().code, EINVAL);
  }
  // The root has no component below it to walk, so this covers a walk of zero steps.
  auto root = DirHandle::open_path("/", LinkFreeRoad::ComponentWalk);
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->stat_self());
}

TEST(DirHandle, MovesWithoutReplacingLinksRemovesAndSyncs) {
  test_support::TempDir dir("dir-handle");
  fs::create_directory(dir.path() / "from");
  fs::create_directory(dir.path() / "to");
  write_text(dir.path() / "from" / "a", "first");
  write_text(dir.path() / "to" / "taken", "kept");
  auto from = DirHandle::open_path((dir.path() / "from").string());
  auto to = DirHandle::open_path((dir.path() / "to").string());
  ASSERT_TRUE(from && to);
  // The taken name keeps its old content, and the source stays in place for the move that follows.
  EXPECT_EQ(from->move_no_replace("a", *to, "taken").error().code, EEXIST);
  EXPECT_EQ(test_support::read_text(dir.path() / "to" / "taken"), "kept");
  ASSERT_TRUE(from->move_no_replace("a", *to, "b"));
  EXPECT_FALSE(fs::exists(dir.path() / "from" / "a"));
  ASSERT_TRUE(to->link_entry("b", *from, "again"));
  // Both names now stand for one file, hence two links.
  EXPECT_EQ(to->stat_entry("b")->link_count, 2u);
  EXPECT_EQ(to->link_entry("b", *from, "again").error().code, EEXIST);
  EXPECT_TRUE(from->remove_entry("again"));
  EXPECT_EQ(to->remove_entry("missing").error().code, ENOENT);
  auto made = to->make_child("sub", 0700);
  ASSERT_TRUE(made);
  EXPECT_EQ(to->make_child("sub", 0700).error().code, EEXIST);
  auto file = made->create_file("new", 0600);
  ASSERT_TRUE(file);
  EXPECT_EQ(made->create_file("new", 0600).error().code, EEXIST);
  // remove_entry() is for entries that are not folders. A folder needs remove_folder_entry(), and
  // must be empty by then, which is why "new" goes first.
  EXPECT_EQ(to->remove_entry("sub").error().code, EISDIR);
  EXPECT_TRUE(made->remove_entry("new"));
  EXPECT_TRUE(to->remove_folder_entry("sub"));
  EXPECT_TRUE(to->sync());
  EXPECT_TRUE(from->sync());
}

TEST(DirHandle, AHeldEntryIsRemovedOnlyWhileItsNameStillNamesIt) {
  test_support::TempDir dir("dir-handle");
  write_text(dir.path() / "held", "first");
  write_text(dir.path() / "other", "second");
  fs::create_symlink(dir.path() / "other", dir.path() / "link");
  auto folder = DirHandle::open_path(dir.path().string());
  ASSERT_TRUE(folder);
  // Holding remembers which file the name stood for at this moment. Removal compares that with
  // what the name stands for now.
  auto held = folder->hold_entry("held");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->info.kind, FileKind::Regular);
  EXPECT_EQ(held->info.size, 5u);
  // The hold is on the link itself and not on the file it points to.
  auto link = folder->hold_entry("link");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->info.kind, FileKind::Symlink);
  // Another file moved in under the held name stays.
  fs::rename(dir.path() / "other", dir.path() / "held");
  // The rename put a different file under the name, so the old hold no longer fits and gives
  // ESTALE. The newcomer must survive with its text intact.
  EXPECT_EQ(folder->remove_held_entry("held", *held).error().code, ESTALE);
  EXPECT_EQ(test_support::read_text(dir.path() / "held"), "second");
  // A fresh hold matches the file now there, so the removal goes through.
  auto again = folder->hold_entry("held");
  ASSERT_TRUE(again);
  EXPECT_TRUE(folder->remove_held_entry("held", *again));
  EXPECT_FALSE(fs::exists(dir.path() / "held"));
  EXPECT_EQ(folder->hold_entry("held").error().code, ENOENT);
}

TEST(DirHandle, ASparseFileTakesUpLessThanItsSize) {
  test_support::TempDir dir("dir-handle");
  const fs::path sparse = dir.path() / "sparse";
  write_text(sparse, "x");
  // Growing the file writes no data, so the 64 MiB are mostly a hole with no blocks behind it.
  fs::resize_file(sparse, 64u << 20);
  write_text(dir.path() / "full", std::string(64 * 1024, 'x'));
  auto folder = DirHandle::open_path(dir.path().string());
  ASSERT_TRUE(folder);
  struct stat st {};
  ASSERT_EQ(::stat(sparse.c_str(), &st), 0);
  auto held = folder->hold_entry("sparse");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->info.size, 64u << 20);
  // st_blocks counts units of 512 bytes, whatever block size the file system uses.
  EXPECT_EQ(held->allocated, static_cast<std::uint64_t>(st.st_blocks) * 512);
  // The bound is loose because the one byte written still takes up a whole block, whose size
  // varies by file system.
  EXPECT_LT(held->allocated, 1u << 20);
  EXPECT_GE(folder->hold_entry("full")->allocated, 64u * 1024);
}

TEST(DirHandle, CanonicalPathResolvesLinks) {
  test_support::TempDir dir("dir-handle");
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink("real", dir.path() / "link");
  EXPECT_EQ(canonical_path((dir.path() / "link" / ".").string()), (dir.path() / "real").string());
  EXPECT_EQ(canonical_path((dir.path() / "gone").string()).error().code, ENOENT);
  // The explicit length keeps the NUL inside the string. Handed on as a C string the path would
  // end after "/a", so it has to be refused beforehand.
  EXPECT_EQ(canonical_path(std::string("/a\0b", 4)).error().code, EINVAL);
}

// One row of the table: the stat fields that go in, then the bits and the surrogate flag that must
// come out.
struct AttributeCase {
  const char* what;
  FileKind kind;
  std::uint32_t mode;
  std::string name;
  std::uint64_t device;
  std::uint32_t bits;
  bool name_surrogate;
};

TEST(FileAttributes, BitsFromOneStat) {
  // The numbers are arbitrary; what counts is whether an entry's device equals its parent's. The
  // mount point row uses 8 against 7.
  constexpr std::uint64_t parent = 7;
  // Read-only follows the owner's write bit, 0200, alone: 0466 lacks it and counts as read-only
  // although group and others may write. Hidden follows from the leading dot in the name.
  const AttributeCase cases[] = {
      {"plain file", FileKind::Regular, 0644, "a.txt", parent, 0, false},
      {"owner cannot write", FileKind::Regular, 0444, "a.txt", parent, kAttributeReadOnly, false},
      {"only others may write", FileKind::Regular, 0466, "a.txt", parent, kAttributeReadOnly, false},
      {"dot name", FileKind::Regular, 0644, ".hidden", parent, kAttributeHidden, false},
      {"folder", FileKind::Directory, 0755, "d", parent, kAttributeDirectory, false},
      {"mount point met in a walk", FileKind::Directory, 0755, "mnt", parent + 1,
       kAttributeDirectory | kAttributeReparsePoint, true},
      {"symbolic link", FileKind::Symlink, 0777, "l", parent, kAttributeReparsePoint, true},
      {"FIFO", FileKind::Other, 0644, "p", parent, 0, false},
  };
  for (const auto& c : cases) {
    FileInfo info;
    info.kind = c.kind;
    info.mode = c.mode;
    info.device = c.device;
    const auto attributes = attributes_of(info, c.name, parent);
    EXPECT_EQ(attributes.bits, c.bits) << c.what;
    EXPECT_EQ(attributes.name_surrogate, c.name_surrogate) << c.what;
    // No row may produce these four bits, whatever its kind or mode.
    EXPECT_EQ(attributes.bits & (kAttributeSystem | kAttributeOffline | kAttributeRecallOnOpen |
                                 kAttributeRecallOnDataAccess),
              0u)
        << c.what;
  }
  // Without the parent's device no mount point is recognised.
  FileInfo folder;
  folder.kind = FileKind::Directory;
  folder.mode = 0755;
  folder.device = 99;
  EXPECT_EQ(attributes_of(folder, "d").bits, kAttributeDirectory);
  // The masks are pinned as literals so that a changed flag shows up here. Against the first, the
  // second adds 0x1, the third adds 0x1 and 0x10, and the fourth lacks 0x6.
  EXPECT_EQ(kProtectionMask, 0x441406u);
  EXPECT_EQ(kWalkExclusionMask, 0x441407u);
  EXPECT_EQ(kCandidateExclusionMask, 0x441417u);
  EXPECT_EQ(kUnmeasuredMask, 0x441400u);
}

TEST(FileAttributes, AMountPointInsideATreeIsAReparsePoint) {
  test_support::TempDir dir("dir-handle");
  test_support::NtfsMount ntfs(dir.path() / "ntfs");
  // Mounting may not be possible on this machine, so the test is skipped with the reason and does
  // not fail.
  if (!ntfs.ok()) GTEST_SKIP() << ntfs.why_not();
  auto folder = DirHandle::open_path(dir.path().string());
  ASSERT_TRUE(folder);
  // The folder's own device serves as the parent's; the mounted entry has a different one, and
  // that difference marks it as a mount point.
  auto self = folder->stat_self();
  auto mount = folder->stat_entry("ntfs");
  ASSERT_TRUE(self && mount);
  const auto attributes = attributes_of(*mount, "ntfs", self->device);
  EXPECT_TRUE(attributes.bits & kAttributeReparsePoint);
  EXPECT_TRUE(attributes.name_surrogate);
}

TEST(DirHandleAsUser, TheSuitePassesWithoutRootsRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "already unprivileged";
  // The filter needs a dot right after DirHandle, so it doesn't match this suite, DirHandleAsUser,
  // and the rerun can't start itself again.
  const auto ran = test_support::run_tests_as_nobody("DirHandle.*:FileAttributes.*");
  EXPECT_TRUE(ran.passed) << ran.output;
}

}  // namespace
}  // namespace os
