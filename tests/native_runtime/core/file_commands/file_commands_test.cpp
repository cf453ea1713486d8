/*
 * Runs the generic file reads and writes against real files, links, pipes and devices, and
 * compares the returned value or the exact error text with what is then on disk. The calls take an
 * environment first: usually env_ from the TestHome fixture, sometimes one that knows the
 * program's own folder, sometimes a FaultEnv wrapped around env_ to fail a chosen disk step. Setup
 * goes through plain filesystem calls, so it does not depend on the commands under test. Refused
 * writes are checked twice, by their message and by the absence of new files or folders. Messages
 * are compared in full, so changing their wording breaks these tests.
 */
#include "native_runtime/core/file_commands/file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "native_runtime/core/data_folder/output_root.h"
#include "native_runtime/core/data_folder/test_home.h"
#include "native_runtime/core/file_commands/unique_output.h"
#include "support/fault_env.h"

namespace {

using namespace native_runtime::core::file_commands;
using core_test::read_text;
using core_test::TestHome;
using core_test::write_text;
namespace fs = std::filesystem;

class FileCommandsTest : public TestHome {
 protected:
  // Sets the length with ftruncate instead of writing data, so a file of 500 MiB is quick to make
  // and, where the file system supports holes, takes almost no disk space. It reads back as zeros.
  // The EXPECT checks do not stop the test, so the path is returned even after a failure.
  fs::path sized_file(const std::string& name, off_t size) {
    const fs::path path = documents() / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
  }
  static Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
};

// The explicit length of 8 keeps the NUL and the b behind it. Without it the string would end at
// "/tmp/a", which is an ordinary path, and the checks for "Invalid path" would test nothing.
const std::string kNulPath("/tmp/a\0b", 8);

TEST_F(FileCommandsTest, ExistsAndSize) {
  write_text(documents() / "a.txt", "hello");
  // The first argument is the target, the second the link. Nothing creates "gone", so "broken"
  // dangles, and exists_path has to follow it to answer false.
  fs::create_symlink(documents() / "gone", documents() / "broken");
  EXPECT_TRUE(exists_path(env_, (documents() / "a.txt").string()).value());
  EXPECT_TRUE(exists_path(env_, documents().string()).value());
  EXPECT_FALSE(exists_path(env_, (documents() / "missing").string()).value());
  EXPECT_FALSE(exists_path(env_, (documents() / "broken").string()).value());
  EXPECT_EQ(exists_path(env_, kNulPath).error(), "Invalid path");

  EXPECT_EQ(get_file_size(env_, (documents() / "a.txt").string()).value(), 5u);
  // A folder has a size as well. The number depends on the file system, so the test asks for
  // success alone.
  EXPECT_TRUE(get_file_size(env_, documents().string()));
  EXPECT_EQ(get_file_size(env_, (documents() / "missing").string()).error(),
            "Failed to read file metadata: No such file or directory (os error 2)");
  EXPECT_EQ(get_file_size(env_, kNulPath).error(), "Invalid path");
}

TEST_F(FileCommandsTest, ReadFileBytesUpToFiveHundredMebibytes) {
  write_text(documents() / "small.bin", std::string("a\0b", 3));
  EXPECT_EQ(read_file_bytes(env_, (documents() / "small.bin").string()).value(), (Bytes{'a', 0, 'b'}));
  EXPECT_EQ(read_file_bytes(env_, kNulPath).error(), "Invalid path");
  EXPECT_EQ(read_file_bytes(env_, (documents() / "missing").string()).error(),
            "Failed to read file metadata: No such file or directory (os error 2)");
  // A folder passes the metadata step and fails at the read, which is why the prefix differs from
  // that of the missing file above.
  EXPECT_EQ(read_file_bytes(env_, documents().string()).error(), "Failed to read file: Is a directory (os error 21)");

  // The limit is inclusive: 500 * 1,048,576 = 524,288,000 bytes are read, one byte more is
  // refused. The message shows whole megabytes, so the file that is one byte over is still called
  // 500MB.
  const auto exact = sized_file("exact.bin", 524'288'000);
  auto read = read_file_bytes(env_, exact.string());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), 524'288'000u);
  // Drops the buffer of 500 MiB before the next large file is tried.
  read = {};
  const auto over = sized_file("over.bin", 524'288'001);
  EXPECT_EQ(read_file_bytes(env_, over.string()).error(), "File too large (500MB, max 500MB)");
}

// What is no regular file is refused on its descriptor before a byte is
// read: an endless device, and a FIFO, which would answer as an empty file
// without a writer and with whatever a writer sent with one.
TEST_F(FileCommandsTest, ReadFileBytesRefusesDevicesAndFifosBeforeReading) {
  // Error 22 is EINVAL on Linux. Devices, a link to a device and FIFOs share this one text, with
  // or without data waiting.
  const std::string refused = "Failed to read file: Invalid argument (os error 22)";
  EXPECT_EQ(read_file_bytes(env_, "/dev/zero").error(), refused);
  EXPECT_EQ(read_file_bytes(env_, "/dev/null").error(), refused);
  // The kind is judged on what was opened, so a link with a harmless name in Documents does not
  // hide the device behind it.
  fs::create_symlink("/dev/zero", documents() / "zero-link");
  EXPECT_EQ(read_file_bytes(env_, (documents() / "zero-link").string()).error(), refused);

  const fs::path fifo = documents() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody has the pipe open for writing here. A plain blocking open for reading would wait for a
  // writer and hang the test, so this line also proves that the command does not wait.
  EXPECT_EQ(read_file_bytes(env_, fifo.string()).error(), refused);
  // The reader must come first: opening a FIFO for writing with O_NONBLOCK fails while no reader
  // has it open. Keeping both ends open leaves the four bytes in the pipe, so a read would have
  // found data.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "sent", 4), 4);
  EXPECT_EQ(read_file_bytes(env_, fifo.string()).error(), refused);
  ::close(writer);
  ::close(reader);
}

TEST_F(FileCommandsTest, ReadFileBytesLimited) {
  const auto big = sized_file("big.bin", 2'000'000);
  const auto hundred_one = sized_file("101.bin", 101);
  const auto hundred = sized_file("100.bin", 100);
  fs::create_symlink(hundred, documents() / "link-to-100");
  struct Case {
    std::string path;
    std::uint64_t max;
    std::string expected;  // "" for success
  };
  // The limit itself is checked first: 0 and 524'288'001 are refused with the same text as a path
  // with a NUL, while 524'288'000 is accepted. A file exactly as large as the limit passes, 100
  // against 100, and 101 does not. Sizes in the messages are divided by 1,048,576 and rounded
  // down, so 2,000,000 bytes read as 1MB and 101 bytes as 0MB.
  const std::vector<Case> cases = {
      {hundred.string(), 0, "Invalid file read request"},
      {hundred.string(), 524'288'001, "Invalid file read request"},
      {kNulPath, 10, "Invalid file read request"},
      {big.string(), 1000, "File too large (1MB)"},
      {hundred_one.string(), 100, "File too large (0MB)"},
      {documents().string(), 100, "Input path must be a file"},
      {"/dev/null", 100, "Input path must be a file"},
      {(documents() / "missing").string(), 100, "Failed to read file metadata: No such file or directory (os error 2)"},
      // /proc files report size 0 but hold more: the read itself is bounded.
      {"/proc/self/maps", 100, "File too large (max 0MB)"},
      {hundred.string(), 100, ""},
      {(documents() / "link-to-100").string(), 524'288'000, ""},
  };
  for (const auto& c : cases) {
    auto read = read_file_bytes_limited(env_, c.path, c.max);
    if (c.expected.empty()) {
      ASSERT_TRUE(read) << c.path << ": " << read.error();
      // Both successful rows lead to the same file of 100 bytes, one directly and one through the
      // link.
      EXPECT_EQ(read->size(), 100u);
    } else {
      ASSERT_FALSE(read) << c.path;
      EXPECT_EQ(read.error(), c.expected) << c.path;
    }
  }
  ::chmod(hundred.c_str(), 0);
  // Root may open a file whatever its mode, so the check makes sense for other users alone. Mode 0
  // does not hide the metadata, therefore the error names the open and not the metadata step.
  if (::geteuid() != 0) {
    EXPECT_EQ(read_file_bytes_limited(env_, hundred.string(), 100).error(),
              "Failed to open file: Permission denied (os error 13)");
  }
}

TEST_F(FileCommandsTest, WriteFileBytesReplacesTheWholeFileInAllowedPlaces) {
  // Neither "new" nor "deeper" exists yet, so the first write also has to create the missing
  // parents.
  const fs::path target = documents() / "new" / "deeper" / "out.txt";
  ASSERT_TRUE(write_file_bytes(env_, target.string(), bytes_of("first version, long")));
  EXPECT_EQ(read_text(target), "first version, long");
  ::chmod(target.c_str(), 0600);
  // The second text is shorter than the first, 6 bytes against 19. An overwrite in place without
  // truncation would leave the tail of the old text behind.
  ASSERT_TRUE(write_file_bytes(env_, target.string(), bytes_of("second")));
  EXPECT_EQ(read_text(target), "second");
  // The mode set between the two writes has to survive the replacement, or a file the user made
  // private would become readable to others. The mask 07777 removes the file type bits from
  // st_mode.
  struct stat info;
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // No temporary sibling is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);

  // No bytes is a valid content: the file is created with size 0 and the call succeeds.
  ASSERT_TRUE(write_file_bytes(env_, (documents() / "empty.txt").string(), {}));
  EXPECT_EQ(fs::file_size(documents() / "empty.txt"), 0u);
}

TEST_F(FileCommandsTest, WriteFileBytesWritesThroughLinksWhereTheyPoint) {
  fs::create_directories(downloads() / "real");
  write_text(downloads() / "real" / "file.txt", "old");
  // Link and target lie in two different folders that both accept writes, so the outcome shows
  // where the bytes went and not merely that they were allowed.
  fs::create_symlink(downloads() / "real" / "file.txt", documents() / "link.txt");
  ASSERT_TRUE(write_file_bytes(env_, (documents() / "link.txt").string(), bytes_of("new")));
  // Renaming a finished file over the name as given would turn the link into a regular file. The
  // link has to be resolved first and the replacement done at its target.
  EXPECT_TRUE(fs::is_symlink(documents() / "link.txt"));
  EXPECT_EQ(read_text(downloads() / "real" / "file.txt"), "new");

  // A link outside the roots that points inside is judged by its target, and
  // the write lands there, never replacing the link in the outside folder.
  fs::create_symlink(documents() / "inside.txt", outside_ / "outside-link.txt");
  ASSERT_TRUE(write_file_bytes(env_, (outside_ / "outside-link.txt").string(), bytes_of("in")));
  EXPECT_TRUE(fs::is_symlink(outside_ / "outside-link.txt"));
  EXPECT_EQ(read_text(documents() / "inside.txt"), "in");
}

TEST_F(FileCommandsTest, WritesOutsideTheRootsCreateNothing) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // "Documents2" begins with the same letters as "Documents", so the comparison must go by whole
  // path components and not by text prefix. The path through "m" starts inside Documents as text,
  // but its three ".." lead two folders above it. The NUL in the last row is reported as an
  // invalid path, ahead of the question where it points.
  const std::vector<Case> cases = {
      {(outside_ / "new" / "x.txt").string(), "Path outside allowed directories"},
      {(home_ / "Documents2" / "x.txt").string(), "Path outside allowed directories"},
      {(documents() / "m" / ".." / ".." / ".." / "outside" / "y" / "x.txt").string(),
       "Path outside allowed directories"},
      {(config_home() / "autostart" / "x.desktop").string(), "Path outside allowed directories"},
      {documents().string() + std::string("/a\0b", 4), "Invalid path"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_file_bytes(env_, c.path, bytes_of("x")).error(), c.expected) << c.path;
    EXPECT_EQ(write_file_chunk(env_, c.path, 0, bytes_of("x")).error(), c.expected) << c.path;
  }
  // The place is judged before missing parents are created. In the other order a refused write
  // would still leave empty folders in places it may not touch.
  EXPECT_FALSE(fs::exists(outside_ / "new"));
  EXPECT_FALSE(fs::exists(home_ / "Documents2"));
  EXPECT_FALSE(fs::exists(documents() / "m"));
  EXPECT_FALSE(fs::exists(config_home() / "autostart"));
  EXPECT_FALSE(fs::exists(outside_ / "y"));
  EXPECT_FALSE(fs::exists(documents() / "a"));
}

// Places where a written file would run as the user, reached directly and
// through links inside Documents; nothing may land there.
TEST_F(FileCommandsTest, WritesThatWouldRunAsTheUserAreRefused) {
  const fs::path app = documents() / "app";
  const fs::path ssh = home_ / ".ssh";
  const fs::path applications = home_ / ".local/share/applications";
  const fs::path local_bin = home_ / ".local/bin";
  for (const auto& folder : {app, ssh, applications, local_bin}) fs::create_directories(folder);
  // Puts .local/bin on the command search path, where a new file could be started by typing its
  // name.
  home_dir_.set("PATH", local_bin.string() + ":/usr/bin:/bin");
  // The whole home stored as output root, as an older version could.
  fs::create_directories(product_data());
  // Written straight into the settings file instead of through set_output_root, so the test does
  // not depend on whether that call would accept the home folder.
  write_text(product_data() / "output-location.json", R"({"output_root":")" + home_.string() + R"("})");
  fs::create_symlink(home_, documents() / "home-link");
  fs::create_symlink(ssh, documents() / "ssh-link");
  fs::create_symlink(applications, documents() / "applications-link");
  fs::create_symlink(local_bin, documents() / "bin-link");
  fs::create_symlink(app, documents() / "app-link");
  // Places the program's executable in Documents/app. That folder would otherwise accept writes as
  // part of Documents, and has to be refused because the program runs from it.
  auto env = home_dir_.env_with_executable(app / "plovarix-desktop");

  struct Case {
    fs::path folder;     // as the page names it
    fs::path lands_in;   // where the file would land
    std::string name;
  };
  const std::vector<Case> cases = {
      {home_, home_, ".bashrc"},
      {ssh, ssh, "authorized_keys"},
      {applications, applications, "x.desktop"},
      {local_bin, local_bin, "x"},
      {app, app, "x"},
      {documents() / "home-link", home_, ".bashrc"},
      {documents() / "ssh-link", ssh, "authorized_keys"},
      {documents() / "applications-link", applications, "x.desktop"},
      {documents() / "bin-link", local_bin, "x"},
      {documents() / "app-link", app, "x"},
  };
  for (const auto& c : cases) {
    const std::string path = (c.folder / c.name).string();
    EXPECT_EQ(write_file_bytes(*env, path, bytes_of("x")).error(), "Path outside allowed directories") << path;
    // The unique write takes folder and name apart and may choose another name, so it needs its
    // own check in addition to the plain write.
    auto unique = write_unique_file_bytes(*env, c.folder.string(), c.name, bytes_of("x"));
    // Both branches are strings. If the write wrongly succeeds, the failure output shows the path
    // it returned instead of asking a success for its error.
    EXPECT_EQ(unique ? *unique : unique.error(), "Path outside allowed directories") << path;
    // Looks into the real folder, not the link, and matches by prefix, so that a file called x_1
    // is caught as well as x.
    for (const auto& entry : fs::directory_iterator(c.lands_in))
      EXPECT_FALSE(entry.path().filename().string().starts_with(c.name)) << entry.path();
  }

  // The counterpart to the refusals: with the same environment an ordinary name in Documents is
  // still accepted, so the rules do not simply block everything.
  ASSERT_TRUE(write_file_bytes(*env, (documents() / "notes.txt").string(), bytes_of("kept")));
  EXPECT_EQ(read_text(documents() / "notes.txt"), "kept");
  const fs::path results = outside_ / "results";
  fs::create_directories(results);
  // A folder outside the home becomes writable once it is set as output root. The name out.txt is
  // then taken, so the unique write puts its number before the extension and produces out_1.txt.
  ASSERT_TRUE(native_runtime::core::data_folder::set_output_root(*env, "main", results.string()));
  ASSERT_TRUE(write_file_bytes(*env, (results / "out.txt").string(), bytes_of("out")));
  EXPECT_EQ(read_text(results / "out.txt"), "out");
  auto unique = write_unique_file_bytes(*env, results.string(), "out.txt", bytes_of("again"));
  ASSERT_TRUE(unique) << unique.error();
  EXPECT_EQ(read_text(results / "out_1.txt"), "again");
}

// What the program's own services keep (settings, the index, the clipboard
// store, keys, launcher and folder rules, runtimes and models) is theirs
// alone: no window may rewrite it through the generic writes, even with the
// whole data folder as output root.
TEST_F(FileCommandsTest, TheProgramsOwnFilesAreRefused) {
  const fs::path app = data_home() / "com.plovarix.desktop";
  const fs::path state = home_dir_.state_home() / "com.plovarix.desktop";
  // Just file-search-settings.json is created below. The others do not exist, so the refusal has
  // to follow from the location and cannot rest on finding a file there.
  const std::vector<fs::path> owned = {
      product_data() / "quick-screenshot.json",
      product_data() / "launcher.json",
      product_data() / "folder-rules.json",
      product_data() / "models" / "ocr" / "det.onnx",
      product_data() / "ffmpeg" / "ffmpeg",
      app / "file-search-settings.json",
      app / "file-search" / "index.sqlite",
      state / "clipboard-history" / "history.sqlite",
      state / "clipboard-history" / "history-key.dpapi",
      home_dir_.cache_home() / "PlovArix" / "libreoffice-probe" / "user" / "registrymodifications.xcu",
  };
  fs::create_directories(app / "file-search");
  write_text(app / "file-search-settings.json", "{}");
  // With the data home as output root, the owned files beneath it lie inside an allowed folder.
  // The refusal then has to come from the rule for the program's own files, which must win over
  // the root.
  ASSERT_TRUE(native_runtime::core::data_folder::set_output_root(env_, "main", data_home().string()));
  for (const auto& path : owned) {
    EXPECT_EQ(write_file_bytes(env_, path.string(), bytes_of("x")).error(), "Path outside allowed directories") << path;
    EXPECT_EQ(write_file_chunk(env_, path.string(), 0, bytes_of("x")).error(), "Path outside allowed directories")
        << path;
    auto unique = write_unique_file_bytes(env_, path.parent_path().string(), path.filename().string(), bytes_of("x"));
    EXPECT_EQ(unique ? *unique : unique.error(), "Path outside allowed directories") << path;
    // The settings file exists from the start, so its absence cannot be asked for. Its unchanged
    // content is checked after the loop instead.
    if (path.filename() != "file-search-settings.json") EXPECT_FALSE(fs::exists(path)) << path;
  }
  EXPECT_EQ(read_text(app / "file-search-settings.json"), "{}");
  // The rest of that output root is the user's to write.
  ASSERT_TRUE(write_file_bytes(env_, (data_home() / "notes" / "n.txt").string(), bytes_of("n")));
}

TEST_F(FileCommandsTest, WritesRefuseNamesWithControlsOrDirectionOverrides) {
  for (const std::string bad : {"x\nz.txt", "a\u202Etxt.exe", "a\u2066.txt", "a\tb.txt"}) {
    const fs::path path = documents() / "made" / bad;
    EXPECT_EQ(write_file_bytes(env_, path.string(), bytes_of("x")).error(), "Invalid path") << bad;
    EXPECT_EQ(write_file_chunk(env_, path.string(), 0, bytes_of("x")).error(), "Invalid path") << bad;
  }
  // The folder "made" was never there, so its absence shows that names are checked before parents
  // are created.
  EXPECT_FALSE(fs::exists(documents() / "made"));
}

TEST_F(FileCommandsTest, WriteFailuresReportTheirStep) {
  write_text(documents() / "plain", "x");
  // "plain" is a regular file standing where a parent folder is needed, so the failure belongs to
  // creating the directory.
  EXPECT_EQ(write_file_bytes(env_, (documents() / "plain" / "x.txt").string(), bytes_of("x")).error(),
            "Failed to create directory: Not a directory (os error 20)");
  fs::create_directories(documents() / "folder");
  // The same mistake, a folder as target, is reported differently by the two commands: the whole
  // write calls it a failed write, the chunk write a failed open.
  EXPECT_EQ(write_file_bytes(env_, (documents() / "folder").string(), bytes_of("x")).error(),
            "Failed to write file: Is a directory (os error 21)");
  EXPECT_EQ(write_file_chunk(env_, (documents() / "folder").string(), 0, bytes_of("x")).error(),
            "Failed to open file: Is a directory (os error 21)");
  // 2^63 is one more than the largest signed 64-bit file offset, so the seek refuses it as an
  // invalid argument.
  EXPECT_EQ(write_file_chunk(env_, (documents() / "big-offset").string(), 1ULL << 63, bytes_of("x")).error(),
            "Failed to seek: Invalid argument (os error 22)");
}

TEST_F(FileCommandsTest, WriteFileChunkAtOffsets) {
  const fs::path target = documents() / "chunks" / "file.bin";
  // Starting at offset 10 in a new file leaves a gap that reads as ten zero bytes, 13 bytes in
  // total.
  ASSERT_TRUE(write_file_chunk(env_, target.string(), 10, bytes_of("abc")));
  EXPECT_EQ(read_text(target), std::string(10, '\0') + "abc");
  // An offset other than 0 changes just the bytes it covers, here 2 and 3. The length stays 13: 2
  // zeros, XY, 6 zeros, abc.
  ASSERT_TRUE(write_file_chunk(env_, target.string(), 2, bytes_of("XY")));
  EXPECT_EQ(read_text(target), std::string(2, '\0') + "XY" + std::string(6, '\0') + "abc");
  // Offset 0 starts the file afresh and drops the 13 bytes written so far. A caller sending a file
  // in pieces must therefore send the piece at 0 first, or it loses the pieces already written.
  ASSERT_TRUE(write_file_chunk(env_, target.string(), 0, bytes_of("z")));
  EXPECT_EQ(read_text(target), "z");
  ASSERT_TRUE(write_file_chunk(env_, target.string(), 0, {}));
  EXPECT_EQ(fs::file_size(target), 0u);
}

// A failed read at each step ends in the step's text.
TEST_F(FileCommandsTest, ReadFaultsReportTheirStep) {
  using test_support::FaultEnv;
  write_text(documents() / "a.txt", "hello");
  const std::string file = (documents() / "a.txt").string();
  // One fault gives two texts, because the whole read and the limited read put different prefixes
  // before the same system error. In the limited read even a failed read carries the prefix for
  // opening.
  const struct {
    FaultEnv::Op op;
    FaultEnv::Fault fault;
    std::string whole;
    std::string limited;
  } cases[] = {
      {FaultEnv::Op::Read, FaultEnv::Fault::Io, "Failed to read file: Input/output error (os error 5)",
       "Failed to open file: Input/output error (os error 5)"},
      {FaultEnv::Op::OpenFolder, FaultEnv::Fault::NoSpace, "Failed to read file: No space left on device (os error 28)",
       "Failed to open file: No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    FaultEnv env(env_);
    env.inject(c.op, 1, c.fault);
    EXPECT_EQ(read_file_bytes(env, file).error(), c.whole);
    // The previous call used up the injected fault, so it has to be set again for the second
    // command.
    env.inject(c.op, 1, c.fault);
    EXPECT_EQ(read_file_bytes_limited(env, file, 100).error(), c.limited);
    // No fault is set now, and the read through the same environment succeeds, so the earlier
    // failures left nothing behind that blocks it.
    EXPECT_EQ(read_file_bytes(env, file).value(), bytes_of("hello"));
  }
}

// Every disk step of a whole-file write failed in turn: the old content
// stays and nothing hidden is left, or the new content is there whole.
TEST_F(FileCommandsTest, WriteFaultsKeepTheOldContentOrWriteTheNewWhole) {
  using test_support::FaultEnv;
  // The target gets a folder of its own, so that the listing after each case shows nothing but the
  // target and what the write left beside it.
  const fs::path target = documents() / "notes" / "n.txt";
  fs::create_directories(target.parent_path());
  const std::string no_space = "Failed to write file: No space left on device (os error 28)";
  const std::string io = "Failed to write file: Input/output error (os error 5)";
  // A taken name and a short write are no failures for the caller: the write carries on and the
  // new content must arrive whole. Failed sync and close must leave the old content, which
  // requires both to happen before the rename that makes the new file visible.
  const struct {
    FaultEnv::Op op;
    FaultEnv::Fault fault;
    std::string error;  // "" for success
  } cases[] = {
      {FaultEnv::Op::Create, FaultEnv::Fault::NoSpace, no_space},
      {FaultEnv::Op::Create, FaultEnv::Fault::Taken, ""},
      {FaultEnv::Op::Write, FaultEnv::Fault::NoSpace, no_space},
      {FaultEnv::Op::Write, FaultEnv::Fault::Io, io},
      {FaultEnv::Op::Write, FaultEnv::Fault::ShortWrite, ""},
      {FaultEnv::Op::Sync, FaultEnv::Fault::Io, io},
      {FaultEnv::Op::Close, FaultEnv::Fault::Io, io},
      {FaultEnv::Op::Rename, FaultEnv::Fault::NoSpace, no_space},
      {FaultEnv::Op::Rename, FaultEnv::Fault::Taken, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.op) << " fault " << static_cast<int>(c.fault));
    // Restores the old content before each case, and does so outside the FaultEnv, so the setup
    // cannot trigger the fault.
    write_text(target, "old");
    FaultEnv env(env_);
    env.inject(c.op, 1, c.fault);
    auto written = write_file_bytes(env, target.string(), bytes_of("new content"));
    // Without this check a case would pass untested if the write never reached the step that
    // should fail.
    EXPECT_TRUE(env.fired());
    if (c.error.empty()) {
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(read_text(target), "new content");
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), c.error);
      EXPECT_EQ(read_text(target), "old");
    }
    // Only the target and a name another writer took are there.
    for (const auto& entry : fs::directory_iterator(target.parent_path())) {
      if (entry.path() == target) continue;
      EXPECT_EQ(read_text(entry.path()), FaultEnv::kTakenContent) << entry.path();
      // Removed so that the next case begins with the target alone in the folder.
      fs::remove(entry.path());
    }
  }
}

}  // namespace
