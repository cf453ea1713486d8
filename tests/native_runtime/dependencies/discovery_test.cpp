#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "native_runtime/dependencies/ffmpeg_runtime.h"
#include "os/process.h"
#include "test_support.h"

namespace {

namespace nd = native_runtime::dependencies;
using deps_test::ffmpeg_stub;
using deps_test::script;
using deps_test::write_executable;
using Clock = std::chrono::steady_clock;

class Discovery : public deps_test::HomeTest {};

// Compares as strings because path equality works element by element and would accept "a//b" for
// "a/b"; the tests want the exact spelling.
std::vector<std::string> texts(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

TEST_F(Discovery, FindInDirsWithSubdirs) {
  const auto dir = home() / "tools";
  std::filesystem::create_directories(dir);
  // The order matters: the folder itself, then bin, then program. None of the three files exists
  // here, so the function names places to look without checking them.
  const std::vector<std::string> in_folder = {(dir / "ffmpeg").string(), (dir / "bin/ffmpeg").string(),
                                              (dir / "program/ffmpeg").string()};
  EXPECT_EQ(texts(nd::find_in_dirs_with_subdirs(dir.string(), "ffmpeg")), in_folder);
  // Blanks around the entry and quotes around the path are both stripped, in that order.
  EXPECT_EQ(texts(nd::find_in_dirs_with_subdirs("  \"" + dir.string() + "\"\t", "ffmpeg")), in_folder);
  // The quotes need not balance: two in front and one behind still give the bare folder.
  EXPECT_EQ(texts(nd::find_in_dirs_with_subdirs("\"\"" + dir.string() + "\"", "ffmpeg")), in_folder);
  // This path is not an existing folder, so it is taken as the executable itself and gets no
  // subfolder variants.
  EXPECT_EQ(texts(nd::find_in_dirs_with_subdirs((dir / "my-ffmpeg").string(), "ffmpeg")),
            std::vector<std::string>{(dir / "my-ffmpeg").string()});
  // Blank, empty-quoted and relative entries give no candidates. The explicit length 4 keeps the
  // NUL inside the last string; without it the text would end at "/a" and become a valid absolute
  // path.
  for (const std::string& nothing : {std::string(), std::string("   "), std::string("\"\""), std::string("bin/ffmpeg"),
                                     std::string("./ffmpeg"), std::string("/a\0b", 4)}) {
    EXPECT_TRUE(nd::find_in_dirs_with_subdirs(nothing, "ffmpeg").empty()) << nothing;
  }
}

TEST_F(Discovery, SearchPathKeepsAbsoluteEntries) {
  // Empty and relative entries drop out, since they would depend on the current folder. The second
  // "/opt/a" stays: splitting keeps duplicates, and the candidate list drops them later.
  EXPECT_EQ(texts(nd::split_search_path("::.:bin:/opt/a::/usr/bin:/opt/a:")),
            (std::vector<std::string>{"/opt/a", "/usr/bin", "/opt/a"}));
  EXPECT_TRUE(nd::split_search_path("").empty());
}

TEST_F(Discovery, CandidateOrderAndDuplicates) {
  const auto tools = home() / "tools";
  std::filesystem::create_directories(tools);
  env_.set_variable("PLOVARIX_FFMPEG_PATH", " \"" + tools.string() + "\" ");
  // Only p1 survives from this list: the relative and empty entries are dropped, P1 counts as a
  // repeat of p1 because paths are compared without regard to case, and the last entry is a plain
  // repeat.
  env_.set_variable("PATH", "relative:" + (home() / "p1").string() + "::" + (home() / "P1").string() + ":" + (home() / "p1").string());
  // Rows b and c must vanish: b differs from a only in case, and c repeats a path the environment
  // variable already supplied. The first occurrence wins and keeps its label.
  set_ffmpeg_system_rows(std::vector<nd::Candidate>{
      {"/x/ffmpeg/bin/ffmpeg", "system:a"}, {"/x/FFmpeg/bin/ffmpeg", "system:b"}, {tools / "ffmpeg", "system:c"}});
  std::vector<std::string> got;
  for (const auto& c : ffmpeg().candidates()) got.push_back(c.label + " " + c.path.string());
  const std::vector<std::string> expected = {
      "env:PLOVARIX_FFMPEG_PATH " + (tools / "ffmpeg").string(),
      "env:PLOVARIX_FFMPEG_PATH " + (tools / "bin/ffmpeg").string(),
      "env:PLOVARIX_FFMPEG_PATH " + (tools / "program/ffmpeg").string(),
      "managed " + (managed_dir() / "ffmpeg").string(),
      "system:a /x/ffmpeg/bin/ffmpeg",
      "PATH " + (home() / "p1/ffmpeg").string(),
  };
  EXPECT_EQ(got, expected);

  // A relative override is ignored rather than resolved, so the list starts with the managed
  // folder.
  env_.set_variable("PLOVARIX_FFMPEG_PATH", "relative/ffmpeg");
  EXPECT_EQ(ffmpeg().candidates().front().label, "managed");
  env_.set_variable("PLOVARIX_FFMPEG_PATH", "\xff\xfe");  // not UTF-8: counts as unset
  EXPECT_EQ(ffmpeg().candidates().front().label, "managed");
}

TEST_F(Discovery, BuiltInSystemRowsComeBeforePath) {
  // An empty optional brings back the built-in rows in place of a test's own.
  set_ffmpeg_system_rows(std::nullopt);
  std::vector<std::string> labels;
  for (const auto& c : ffmpeg().candidates()) labels.push_back(c.label + " " + c.path.string());
  // An assertion, not an expectation, because the fixed indexes below would otherwise read past
  // the end of a short list.
  ASSERT_GE(labels.size(), 6u);
  EXPECT_EQ(labels[0], "managed " + (managed_dir() / "ffmpeg").string());
  EXPECT_EQ(labels[1], "system:linux-install /usr/local/bin/ffmpeg");
  EXPECT_EQ(labels[2], "system:linux-install /usr/bin/ffmpeg");
  EXPECT_EQ(labels.back(), "PATH " + (home() / "empty-bin/ffmpeg").string());
}

// One stub script and the version its probe should report; no version means that the probe has to
// fail.
struct ProbeCase {
  const char* name;
  std::string body;
  std::optional<std::string> version;
};

TEST_F(Discovery, ProbeTable) {
  // The prefix has 15 characters, so the line is 15 + 285 = 300 long and the reported version
  // stops at 160. The multibyte case counts characters: 15 + 100 + 3 + 42 = 160, although that is
  // 163 bytes. A cut by bytes would end three letters earlier.
  const std::string long_line = "ffmpeg version " + std::string(285, 'v');
  const std::vector<ProbeCase> cases = {
      {"plain", "echo 'ffmpeg version 6.1 Copyright'", "ffmpeg version 6.1 Copyright"},
      {"blanks and mixed case", "echo 'banner'; printf '   FFmpeg Version 6.1  \\r\\n'", "FFmpeg Version 6.1"},
      {"exit 1", "echo 'ffmpeg version 6.1'; exit 1", std::nullopt},
      {"stderr only", "echo 'ffmpeg version 6.1' >&2", std::nullopt},
      {"no version line", "echo 'something else'", std::nullopt},
      {"300 characters", "echo '" + long_line + "'", long_line.substr(0, 160)},
      {"multibyte cut by characters", "echo 'ffmpeg version " + std::string(100, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9" +
                                          std::string(100, 'b') + "'",
       "ffmpeg version " + std::string(100, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9" + std::string(42, 'b')},
  };
  for (const auto& c : cases) {
    const auto stub = home() / "stub";
    write_executable(stub, script(c.body));
    auto found = nd::probe_ffmpeg(env_, stub, "test");
    // Stops the test on a mismatch, and the name tells which row it was, since every row reuses
    // the same stub path.
    ASSERT_EQ(found.has_value(), c.version.has_value()) << c.name;
    if (found) {
      EXPECT_EQ(found->version, c.version) << c.name;
      EXPECT_EQ(found->source, "test");
      // Size and modification time travel with the result; a change in either makes a later lookup
      // probe again.
      EXPECT_EQ(found->size, std::filesystem::file_size(stub));
      EXPECT_TRUE(found->modified_ns);
    }
  }
  EXPECT_FALSE(nd::probe_ffmpeg(env_, home() / "missing", "test"));
  // A folder exists and usually has its execute bits set, so existence and mode alone are not
  // enough to accept a path.
  EXPECT_FALSE(nd::probe_ffmpeg(env_, home(), "test"));
  // The helper makes the file executable, so the mode is taken back to 0644 afterwards.
  write_executable(home() / "not-executable", "plain text");
  ::chmod((home() / "not-executable").c_str(), 0644);
  EXPECT_FALSE(nd::probe_ffmpeg(env_, home() / "not-executable", "test"));
}

TEST_F(Discovery, HangingProbeIsEndedWithItsTree) {
  const auto pids = home() / "pids";
  const auto stub = home() / "hang";
  // The script records its own pid and that of a background sleep, prints a valid version line and
  // then waits. The line alone must not count as an answer, because the process never finishes in
  // time.
  write_executable(stub, script("echo $$ > " + pids.string() + "\n/bin/sleep 30 &\necho $! >> " + pids.string() +
                                "\necho 'ffmpeg version 6.1'\nwait"));
  const auto start = Clock::now();
  EXPECT_FALSE(nd::probe_ffmpeg(env_, stub, "test"));
  const auto elapsed = Clock::now() - start;
  // The two bounds pin the probe's time limit: it waits at least two seconds, and ending the whole
  // tree adds less than one more.
  EXPECT_GE(elapsed, std::chrono::milliseconds(2000));
  EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
  std::istringstream list(deps_test::read_file(pids));
  int pid = 0;
  int count = 0;
  while (list >> pid) {
    ++count;
    EXPECT_TRUE(deps_test::process_ends(pid)) << pid;
  }
  // Guards the loop above: with an empty pid file it would check nothing and still pass.
  EXPECT_EQ(count, 2);
}

TEST_F(Discovery, AnsweredProbeLeavesNoChildBehind) {
  const auto pids = home() / "pids";
  const auto stub = home() / "leaves-a-child";
  // Answers at once, leaving a child that holds none of its output open.
  write_executable(stub, script("/bin/sleep 300 </dev/null >/dev/null 2>&1 &\necho $! > " + pids.string() +
                                "\necho 'ffmpeg version 6.1'"));
  ASSERT_TRUE(nd::probe_ffmpeg(env_, stub, "test"));
  // The sleep would last 300 seconds, so if it is gone soon after a successful probe, the probe
  // ended it.
  const int pid = std::stoi(deps_test::read_file(pids));
  EXPECT_TRUE(deps_test::process_ends(pid)) << pid;
}

TEST_F(Discovery, RealFfmpegAnswersTheProbe) {
  // Depends on the machine, so it is skipped where the file is absent.
  if (!std::filesystem::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  auto found = nd::probe_ffmpeg(env_, "/usr/bin/ffmpeg", "system:linux-install");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->version->starts_with("ffmpeg version ")) << *found->version;
  EXPECT_LE(found->version->size(), 160u);
}

TEST_F(Discovery, LookupIsCachedUntilTheExecutableChanges) {
  const auto dir = home() / "tools";
  const auto runs = home() / "runs";
  const auto stub = dir / "ffmpeg";
  // Each execution appends one "run" line, which turns the number of probes into something the
  // test can read from a file.
  auto counting_stub = [&](const std::string& version) {
    return script("echo run >> " + runs.string() + "\necho '" + version + "'");
  };
  write_executable(stub, counting_stub("ffmpeg version 1"));
  env_.set_variable("PLOVARIX_FFMPEG_PATH", dir.string());

  auto first = ffmpeg().locate();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->source, "env:PLOVARIX_FFMPEG_PATH");
  EXPECT_EQ(first->path, stub);
  EXPECT_EQ(first->version, "ffmpeg version 1");
  EXPECT_EQ(ffmpeg().locate()->version, "ffmpeg version 1");
  EXPECT_EQ(deps_test::read_file(runs), "run\n");  // the second lookup probed nothing

  // Another size.
  write_executable(stub, counting_stub("ffmpeg version 22"));
  // "22" is one character longer than "1", so the script's size differs even if both writes fall
  // on the same time stamp.
  EXPECT_EQ(ffmpeg().locate()->version, "ffmpeg version 22");
  EXPECT_EQ(deps_test::read_file(runs), "run\nrun\n");

  // Same size, other last-write time.
  write_executable(stub, counting_stub("ffmpeg version 33"));
  // The first entry leaves the access time alone; the second sets the modification time to
  // 1,000,000 seconds after the epoch. That is far from the time of the write, so no waiting for
  // the clock to move on is needed.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, stub.c_str(), times, 0), 0);
  EXPECT_EQ(ffmpeg().locate()->version, "ffmpeg version 33");

  // Gone, and nothing else to find.
  std::filesystem::remove(stub);
  // A cached result must not outlive its file.
  EXPECT_FALSE(ffmpeg().locate());
  EXPECT_EQ(ffmpeg().require_path().error(), "ffmpeg not installed. Open Settings > FFmpeg Runtime to download it.");
}

TEST_F(Discovery, PathEntriesAreSearchedLast) {
  const auto bin = home() / "bin";
  write_executable(bin / "ffmpeg", ffmpeg_stub("ffmpeg version from-path", 0));
  // The relative "bin" is dropped, so the hit comes from the absolute entry.
  env_.set_variable("PATH", "bin:" + bin.string());
  auto found = ffmpeg().locate();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "PATH");
  EXPECT_EQ(ffmpeg().require_path().value(), bin / "ffmpeg");
}

TEST_F(Discovery, NothingFound) {
  EXPECT_EQ(nd::serialize_runtime_status(ffmpeg().runtime_status()),
            R"({"installed":false,"path":null,"bytes":0,"source":null,"version":null})");
  // Finding nothing is a successful answer with empty fields, not an error, and both ways of
  // asking give the same text.
  EXPECT_EQ(nd::serialize_runtime_status(ffmpeg_runtime().detect().value()),
            R"({"installed":false,"path":null,"bytes":0,"source":null,"version":null})");
  EXPECT_EQ(ffmpeg_runtime().check().value(), false);
  // Removing a runtime that was never installed succeeds.
  EXPECT_TRUE(ffmpeg_runtime().remove());
  EXPECT_EQ(ffmpeg().managed_path().value(), managed_dir() / "ffmpeg");
}

TEST_F(Discovery, ManagedPathNeedsADataFolder) {
  // Both variables have to go, as either one can lead to a data folder.
  env_.set_variable("XDG_DATA_HOME", std::nullopt);
  env_.set_variable("HOME", std::nullopt);
  EXPECT_EQ(ffmpeg().managed_path().error(), "Cannot find AppData folder");
  EXPECT_EQ(ffmpeg_runtime().remove().error(), "Cannot find AppData folder");
}

TEST_F(Discovery, StatusOfAFoundExecutable) {
  write_executable(managed_dir() / "ffmpeg", ffmpeg_stub());
  const auto status = ffmpeg().runtime_status();
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.path, (managed_dir() / "ffmpeg").string());
  EXPECT_EQ(status.bytes, std::filesystem::file_size(managed_dir() / "ffmpeg"));
  EXPECT_EQ(status.source, "managed");
  EXPECT_EQ(status.version, "ffmpeg version 6.1-stub Copyright (c) the stub");
  EXPECT_TRUE(ffmpeg_runtime().check().value());
}

// Lists the direct children of the test process by reading the parent pid of each process under
// /proc.
std::vector<int> children_of_this_process() {
  std::vector<int> out;
  DIR* dir = ::opendir("/proc");
  while (dirent* entry = ::readdir(dir)) {
    const int pid = std::atoi(entry->d_name);
    // Names that are not numbers turn into 0 here and are passed over.
    if (pid <= 0) continue;
    const std::string stat = deps_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself contain blanks or ")", so parsing
    // starts after the last one: "12 (a) b) S 7" yields state S and parent 7.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid()) out.push_back(pid);
  }
  ::closedir(dir);
  return out;
}

// For kill() a pid of 0 means the caller's own process group, so handing it on would hit the test
// itself. The child list also has to stay as it was, which shows that no helper process was left
// running.
TEST_F(Discovery, KillProcessTreeOfZeroStartsNothing) {
  const auto before = children_of_this_process();
  os::kill_process_tree(0);
  EXPECT_EQ(children_of_this_process(), before);
}

TEST(FolderCandidates, PrefixAndLimit) {
  test_support::TempDir dir("candidates-test");
  // Forty matching folders exceed the limit of 32 used first. "xffmpeg" contains the prefix, but
  // not at its start.
  for (int i = 0; i < 40; ++i) std::filesystem::create_directory(dir.path() / ("FFmpeg-" + std::to_string(i)));
  std::filesystem::create_directory(dir.path() / "other");
  std::filesystem::create_directory(dir.path() / "xffmpeg");
  auto found = nd::prefixed_folder_candidates(dir.path(), "ffmpeg", "bin/ffmpeg", 32);
  EXPECT_EQ(found.size(), 32u);
  for (const auto& p : found) {
    // A result has the form FFmpeg-N/bin/ffmpeg, so two steps up reach the folder that matched.
    EXPECT_TRUE(p.parent_path().parent_path().filename().string().starts_with("FFmpeg-")) << p;
    EXPECT_EQ(p.filename(), "ffmpeg");
  }
  // No folder contains "x", yet all forty come back: the relative part is appended without looking
  // for the file.
  EXPECT_EQ(nd::prefixed_folder_candidates(dir.path(), "ffmpeg", "x", 100).size(), 40u);
  EXPECT_TRUE(nd::prefixed_folder_candidates(dir.path() / "missing", "ffmpeg", "x", 5).empty());
  EXPECT_TRUE(nd::prefixed_folder_candidates(dir.path(), "FFmpeg", "x", 5).empty());  // the prefix is lower case
}

}  // namespace
