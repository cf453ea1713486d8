/*
 * Checks atomic file replacement, publishing that never overwrites, private files and folders, and
 * opens that refuse links. Most tests work on a real temporary folder; the fault and step-order
 * tests use an in-memory environment instead. A test usually checks the result together with what
 * is left behind: content, mode bits and the names in the folder. Error texts carry Linux errno
 * numbers, so those expectations are tied to that platform. The umask, the file-size limit and the
 * SIGXFSZ action belong to the whole process, so a test that changes them has to put them back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <fstream>
#include <regex>

#include "os/files.h"
#include "os/system_env.h"
#include "support/fake_env.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using os_test::read_text;
using os_test::write_text;

// Sorted, because directory_iterator gives entries in no set order. Hidden names are listed too,
// so a forgotten temporary file shows up in the comparison.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// lstat looks at the entry itself, so a link would not be mistaken for what it points to. The mask
// drops the file-type bits and keeps the permission, setuid, setgid and sticky bits.
unsigned mode_of(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// The umask can only be read by setting it, so the constructor keeps the value that umask()
// returns and the destructor puts it back. Nested scopes unwind in reverse order, which brings
// back the outermost value last.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(ReplaceFileAtomically, WritesNewAndReplacesOldLeavingNoTemporary) {
  os_test::TempDir dir;
  os::SystemEnv env;
  const auto target = dir.path() / "settings.json";
  // The first call meets a free name and the second an existing file; both have to succeed.
  ASSERT_TRUE(os::replace_file_atomically(env, target, "{\"a\":1}"));
  EXPECT_EQ(read_text(target), "{\"a\":1}");
  ASSERT_TRUE(os::replace_file_atomically(env, target, "{\"a\":2}"));
  EXPECT_EQ(read_text(target), "{\"a\":2}");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(ReplaceFileAtomically, ModeIsExactWhateverTheUmask) {
  os_test::TempDir dir;
  os::SystemEnv env;
  // With a umask of 0 nothing is masked away, so 0600 can only come from the requested mode.
  UmaskScope mask(0);
  ASSERT_TRUE(os::replace_file_atomically(env, dir.path() / "secret.key", "k", {.mode = 0600}));
  EXPECT_EQ(mode_of(dir.path() / "secret.key"), 0600u);
  // A mode passed only at creation would be cut here: 0644 with the bits of 077 removed is 0600.
  // The expected 0644 therefore needs the mode to be set apart from the umask. When the test ends,
  // this scope puts back 0 first, then the outer one restores the original mask.
  UmaskScope strict(077);
  ASSERT_TRUE(os::replace_file_atomically(env, dir.path() / "public.json", "{}"));
  EXPECT_EQ(mode_of(dir.path() / "public.json"), 0644u);
}

TEST(ReplaceFileAtomically, FailedWriteKeepsTheOldContent) {
  os_test::TempDir dir;
  const auto target = dir.path() / "state.json";
  write_text(target, "old");
  os::SystemEnv env;
  // The callback fills the new file before it takes the target's name. It writes some bytes first
  // and then reports ENOSPC, so a version that wrote straight into the target would be caught by
  // the content check below.
  auto result = os::replace_file_atomically_with(env, target, [](os::WritableFile& file) -> os::OsStatus {
    if (auto partial = os::write_all(file, "half of the new"); !partial) return partial;
    return os::os_fail(ENOSPC);
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "No space left on device (os error 28)");
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(ReplaceFileAtomically, FileSizeLimitFailureKeepsTheOldContent) {
  // A real write error: the file-size limit refuses the write with EFBIG.
  os_test::TempDir dir;
  const auto target = dir.path() / "big.bin";
  write_text(target, "old");
  rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // The default action of SIGXFSZ ends the process. Only when the signal is ignored does the write
  // return EFBIG to the caller.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. An unprivileged process cannot raise a hard limit again, so
  // lowering that one would stay in force for the rest of the run.
  rlimit small{1024, old_limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  os::SystemEnv env;
  // 4096 bytes against a limit of 1024: a first write may store up to 1024 bytes, and the next
  // one, starting at the limit, fails.
  auto result = os::replace_file_atomically(env, target, std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // The limit is lifted before the signal action returns, and both come before the assertions. A
  // failed ASSERT leaves the function at once and would otherwise pass the small limit on to later
  // tests.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "File too large (os error 27)");
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"big.bin"});
}

TEST(ReplaceFileAtomically, TargetBelowAFileFails) {
  os_test::TempDir dir;
  write_text(dir.path() / "plain", "x");
  os::SystemEnv env;
  // The parent of the target is a regular file, so path lookup itself fails and no temporary file
  // can be made beside the target.
  auto result = os::replace_file_atomically(env, dir.path() / "plain" / "child.json", "{}");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Not a directory (os error 20)");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"plain"});
}

// A fault at any call of the replacement leaves the old file or the new one,
// whole, and nothing else in the folder.
TEST(ReplaceFileAtomically, AFaultAtAnyStepLeavesTheOldOrTheNewFile) {
  using Op = test_support::FakeEnv::Op;
  using Fault = test_support::FakeEnv::Fault;
  // A partly written file would be a shorter run of 'n', which equals neither "old" nor this text,
  // so the check below tells a torn file from a whole one.
  const std::string fresh(20000, 'n');
  for (Op op : {Op::CreateFile, Op::Write, Op::Sync, Op::Close, Op::Rename, Op::SyncDirectory}) {
    for (Fault fault : {Fault::NoSpace, Fault::Io, Fault::Access, Fault::ShortWrite}) {
      // An operation may run fewer than nth times, and then the fault never strikes and the call
      // succeeds. This is why the checks below branch on the result and not on the injected fault.
      for (int nth : {1, 2}) {
        // Names the failing combination among the 6 x 4 x 2 = 48 that run.
        SCOPED_TRACE(testing::Message() << "op " << int(op) << " fault " << int(fault) << " call " << nth);
        test_support::FakeEnv env;
        env.write("/cfg/state.json", "old");
        env.inject(op, nth, fault);
        auto result = os::replace_file_atomically(env, "/cfg/state.json", fresh);
        const auto content = env.content("/cfg/state.json");
        ASSERT_TRUE(content == "old" || content == fresh);
        EXPECT_EQ(env.names("/cfg"), std::vector<std::string>{"state.json"});
        if (result) {
          // Short writes are finished by the next write; every other fault that struck fails the call,
          // except one on the folder sync that comes after the rename.
          EXPECT_EQ(content, fresh);
        } else {
          // When the folder sync fails, the rename is already done: the caller gets an error
          // although the target holds the new text. A failure at an earlier step has to leave the
          // old text in place.
          EXPECT_EQ(content, op == Op::SyncDirectory ? fresh : "old");
        }
      }
    }
  }
}

TEST(ReplaceFileAtomically, StepsInOrderThroughTheEnv) {
  test_support::FakeEnv env;
  env.make_directory("/cfg");
  ASSERT_TRUE(os::replace_file_atomically(env, "/cfg/a.json", "{}", {.mode = 0600, .temporary_name = ".a.tmp"}));
  // The order carries the guarantee. The data is synced before the rename, so after a crash the
  // target's name does not lead to unwritten data, and the folder is synced last to make the
  // rename itself durable. The mode is already given at creation, so the content is never readable
  // under a wider one. The 2 is the byte count of "{}".
  EXPECT_EQ(env.accesses(), (std::vector<std::string>{"create /cfg/.a.tmp 0600", "write /cfg/.a.tmp 2",
                                                      "sync /cfg/.a.tmp", "close /cfg/.a.tmp",
                                                      "rename /cfg/.a.tmp -> /cfg/a.json", "sync-dir /cfg"}));
  EXPECT_EQ(env.mode("/cfg/a.json"), 0600u);
  // A folder that cannot be synced does not fail a replacement that need not be durable.
  env.inject(test_support::FakeEnv::Op::SyncDirectory, 1, test_support::FakeEnv::Fault::Io);
  EXPECT_TRUE(os::replace_file_atomically(env, "/cfg/a.json", "[]", {.folder_sync_required = false}));
  EXPECT_EQ(env.content("/cfg/a.json"), "[]");
}

TEST(PublishNoReplace, MovesIntoAFreeName) {
  os_test::TempDir dir;
  // Both functions have to keep the same contract, so one body runs through a pointer to each.
  for (auto publish : {&os::publish_no_replace, &os::publish_by_link}) {
    const auto from = dir.path() / ".plovarix-test-part";
    const auto to = dir.path() / "out.png";
    write_text(from, "image");
    ASSERT_TRUE(publish(from, to));
    EXPECT_EQ(read_text(to), "image");
    EXPECT_FALSE(fs::exists(from));
    // Frees the name for the second pass, which would otherwise fail with "File exists".
    fs::remove(to);
  }
}

TEST(PublishNoReplace, ExistingTargetIsAnErrorAndUntouched) {
  os_test::TempDir dir;
  for (auto publish : {&os::publish_no_replace, &os::publish_by_link}) {
    const auto from = dir.path() / ".plovarix-test-part";
    const auto to = dir.path() / "out.png";
    write_text(from, "new");
    write_text(to, "existing");
    auto result = publish(from, to);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "File exists (os error 17)");
    EXPECT_EQ(read_text(to), "existing");
    // The source has to survive a refusal, so that the caller can still publish it under another
    // name.
    EXPECT_EQ(read_text(from), "new");
  }
}

TEST(PublishFolderNoReplace, MovesIntoAFreeNameAndNeverOverAnything) {
  os_test::TempDir dir;
  const auto from = dir.path() / ".staging";
  fs::create_directory(from);
  write_text(from / "a.md", "text");
  // Not even an empty folder, nor a file, is replaced.
  fs::create_directory(dir.path() / "empty");
  write_text(dir.path() / "file", "x");
  // A plain rename() of a folder onto an empty folder succeeds and replaces it, and onto a file it
  // fails with ENOTDIR. Expecting EEXIST for both names rules out that behaviour.
  for (const char* taken : {"empty", "file"}) {
    auto result = os::publish_folder_no_replace(from, dir.path() / taken);
    ASSERT_FALSE(result) << taken;
    EXPECT_EQ(result.error().code, EEXIST) << taken;
    // The same staging folder is used for both refusals and for the final move, so it has to come
    // through each refusal whole.
    EXPECT_EQ(read_text(from / "a.md"), "text");
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "empty"));
  ASSERT_TRUE(os::publish_folder_no_replace(from, dir.path() / "bundle"));
  EXPECT_EQ(read_text(dir.path() / "bundle" / "a.md"), "text");
  EXPECT_FALSE(fs::exists(from));
}

TEST(HiddenTempOutputName, PatternAndCounter) {
  // The groups are the label, the process id, the time, the counter and the extension, which may
  // be empty. The label may contain hyphens but no digits, so "image-compress" lands whole in the
  // first group.
  const std::regex pattern(R"(\.plovarix-([a-z-]+)-(\d+)-(\d+)-(\d+)(\.png|)$)");
  std::smatch first, second;
  // The match results point into these strings, so they are kept as named variables that live as
  // long as the results.
  const std::string a = os::hidden_temp_output_name("image-compress", ".png");
  const std::string b = os::hidden_temp_output_name("image-compress", "");
  ASSERT_TRUE(std::regex_match(a, first, pattern)) << a;
  ASSERT_TRUE(std::regex_match(b, second, pattern)) << b;
  EXPECT_EQ(first[1], "image-compress");
  EXPECT_EQ(std::stoll(first[2]), ::getpid());
  EXPECT_EQ(first[5], ".png");
  EXPECT_EQ(second[5], "");
  EXPECT_GT(std::stoull(first[3]), 1'600'000'000'000'000'000ull);  // nanoseconds, not seconds
  // Two calls may get the same clock value, so equality is allowed here. The counter is what keeps
  // the names apart, and it has to go up by one between two calls in a row.
  EXPECT_LE(std::stoull(first[3]), std::stoull(second[3]));
  EXPECT_EQ(std::stoull(second[4]), std::stoull(first[4]) + 1);
}

TEST(PrivateDir, CreatedOrTightenedTo0700) {
  os_test::TempDir dir;
  UmaskScope mask(0);
  // Neither "a" nor "b" exists yet, so the missing parents have to be created as well.
  const auto fresh = dir.path() / "a" / "b" / "keys";
  ASSERT_TRUE(os::create_private_dir(fresh));
  EXPECT_EQ(mode_of(fresh), 0700u);

  const auto loose = dir.path() / "loose";
  fs::create_directory(loose);
  ::chmod(loose.c_str(), 0755);
  ASSERT_TRUE(os::create_private_dir(loose));
  EXPECT_EQ(mode_of(loose), 0700u);

  write_text(dir.path() / "file", "x");
  auto on_file = os::create_private_dir(dir.path() / "file");
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error(), "Not a directory (os error 20)");

  // The link leads to a folder that already has mode 0700, so only the link itself can be the
  // reason for the refusal.
  fs::create_directory_symlink(loose, dir.path() / "link");
  auto on_link = os::create_private_dir(dir.path() / "link");
  ASSERT_FALSE(on_link);
  EXPECT_EQ(on_link.error(), "Not a directory (os error 20)");
}

TEST(PrivateFile, NewOnly0600NoFollow) {
  os_test::TempDir dir;
  UmaskScope mask(0);
  const auto path = dir.path() / "master.key";
  auto fd = os::create_private_file(path);
  ASSERT_TRUE(fd) << fd.error();
  // The returned descriptor is open for writing, so the caller never has to reopen the file by
  // name.
  ASSERT_TRUE(os::write_all(fd->get(), "key"));
  EXPECT_EQ(mode_of(path), 0600u);

  auto again = os::create_private_file(path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "File exists (os error 17)");

  // The link points at a name that does not exist. Creation that followed it would make
  // "elsewhere"; exclusive creation counts the link itself as an existing file.
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "trap");
  auto through_link = os::create_private_file(dir.path() / "trap");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), "File exists (os error 17)");
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

TEST(OpenNoFollow, ReadsFilesRefusesLinks) {
  os_test::TempDir dir;
  write_text(dir.path() / "real.txt", "content");
  fs::create_symlink(dir.path() / "real.txt", dir.path() / "link.txt");

  auto text = os::read_file_no_follow(dir.path() / "real.txt");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "content");
  auto via_link = os::read_file_no_follow(dir.path() / "link.txt");
  ASSERT_FALSE(via_link);
  EXPECT_EQ(via_link.error(), "Too many levels of symbolic links (os error 40)");

  auto folder = os::open_dir_no_follow(dir.path());
  ASSERT_TRUE(folder);
  // The name is looked up relative to the folder held open, not through the folder's path.
  auto inside = os::open_read_at_no_follow(folder->get(), "real.txt");
  ASSERT_TRUE(inside);
  EXPECT_EQ(*os::read_all(inside->get()), "content");
  auto inside_link = os::open_read_at_no_follow(folder->get(), "link.txt");
  ASSERT_FALSE(inside_link);
  EXPECT_EQ(inside_link.error(), "Too many levels of symbolic links (os error 40)");

  fs::create_directory_symlink(dir.path(), dir.path() / "dirlink");
  EXPECT_FALSE(os::open_dir_no_follow(dir.path() / "dirlink"));
}

// Reads to the end in pieces of the given size. A read of 0 bytes means the end, and a failed read
// is recorded and also ends the loop. Only the first n bytes of the buffer are taken, since a
// piece may be short: "content" in pieces of 3 can come as 3, 3 and 1.
std::string read_input(os::InputFile& input, std::size_t piece) {
  std::string out;
  std::vector<std::uint8_t> buffer(piece);
  while (true) {
    auto n = input.read_some(buffer);
    EXPECT_TRUE(n);
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

TEST(OpenInputFile, OnlyRegularFilesAndNoLinkUnlessFollowed) {
  os_test::TempDir dir;
  write_text(dir.path() / "real.txt", "content");
  fs::create_symlink(dir.path() / "real.txt", dir.path() / "link.txt");
  // No writer ever comes: an open that waited for one would hang here.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);

  auto real = os::open_input_file(dir.path() / "real.txt");
  ASSERT_TRUE(real);
  EXPECT_EQ(real->size(), 7u);
  EXPECT_EQ(read_input(*real, 3), "content");
  // The reads block again, as a plain open's would.
  EXPECT_EQ(::fcntl(real->fd(), F_GETFL) & O_NONBLOCK, 0);

  // Each refusal is told in one of two ways: not_regular with code 0 for something that exists but
  // is no regular file, or an errno with not_regular false when the path cannot be reached. An
  // unfollowed link counts as the first kind, unlike in read_file_no_follow, which reports ELOOP.
  const struct {
    fs::path path;
    os::Follow follow;
    bool not_regular;
    int code;
  } refused[] = {
      {dir.path() / "fifo", os::Follow::No, true, 0},
      {dir.path() / "fifo", os::Follow::Yes, true, 0},
      {"/dev/zero", os::Follow::Yes, true, 0},
      {"/dev/null", os::Follow::No, true, 0},
      {dir.path(), os::Follow::No, true, 0},
      {dir.path() / "link.txt", os::Follow::No, true, 0},
      {dir.path() / "missing", os::Follow::No, false, ENOENT},
      {dir.path() / "real.txt" / "below", os::Follow::No, false, ENOTDIR},
  };
  for (const auto& c : refused) {
    auto input = os::open_input_file(c.path, c.follow);
    ASSERT_FALSE(input) << c.path;
    EXPECT_EQ(input.error().not_regular, c.not_regular) << c.path;
    EXPECT_EQ(input.error().code, c.code) << c.path;
  }
  auto followed = os::open_input_file(dir.path() / "link.txt", os::Follow::Yes);
  ASSERT_TRUE(followed);
  EXPECT_EQ(read_input(*followed, 64), "content");
}

TEST(OpenInputFile, ADescriptorIsCheckedItselfNotByAName) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  os::UniqueFd writer(ends[1]);
  // adopt gets only a descriptor and no path, so the file type has to come from the descriptor
  // itself. Ownership moves into the call, while the write end stays open in its own UniqueFd.
  auto piped = os::InputFile::adopt(os::UniqueFd(ends[0]));
  ASSERT_FALSE(piped);
  EXPECT_TRUE(piped.error().not_regular);

  os::UniqueFd device(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(device);
  auto zero = os::InputFile::adopt(std::move(device));
  ASSERT_FALSE(zero);
  EXPECT_TRUE(zero.error().not_regular);
}

TEST(OpenInputFile, ReadsNoFurtherThanTheSizeAtTheOpen) {
  os_test::TempDir dir;
  const fs::path path = dir.path() / "growing";
  write_text(path, "0123456789");
  auto input = os::open_input_file(path);
  ASSERT_TRUE(input);
  {
    // The inner scope closes the stream, which flushes the text to the file before the reads
    // start.
    std::ofstream more(path, std::ios::app);
    more << "appended later";
  }
  std::array<std::uint8_t, 4> head{};
  EXPECT_EQ(input->read_full(head).value(), 4u);
  // The size at the open was 10. Four bytes are already read, so six remain, and the 14 appended
  // ones stay out of reach even with a buffer of 1024. Only current_size sees them: 10 + 14 = 24.
  EXPECT_EQ(read_input(*input, 1024), "456789");
  EXPECT_EQ(input->read_full(head).value(), 0u);
  EXPECT_EQ(input->size(), 10u);
  EXPECT_EQ(input->current_size().value(), 24u);

  // A file that shrinks ends early.
  write_text(path, "0123456789");
  auto shrinking = os::open_input_file(path);
  ASSERT_TRUE(shrinking);
  // The size noted at the open is still 10, but only 3 bytes are left. The reader has to take the
  // early end as an end, not as an error.
  fs::resize_file(path, 3);
  EXPECT_EQ(read_input(*shrinking, 1024), "012");
  EXPECT_EQ(shrinking->current_size().value(), 3u);
}

}  // namespace
