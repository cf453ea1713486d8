// The drive space, root check and elevated relaunch commands through the
// ipc-probe program, as root and as an unprivileged user.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>

#include "app/ipc/file_commands/probe_home.h"
#include "support/eventually.h"

namespace {

using namespace probe_test;

// Given as a number for user and group alike, so no account with this id has to exist.
constexpr std::uint32_t kOtherUid = 65534;

// Mode 0755. The others' bits are the ones that count, since the files belong to root and are run
// by another user.
void make_executable(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// The probe run as another user (setpriv), in a home of that user's; its
// answer lines, and its standard error.
struct ProbeRun {
  std::vector<std::string> answers;
  std::string errors;
};

// The place belongs to root and holds the program, while the home inside it belongs to the other
// user. The user can thus write to the home but not replace the probe or the helpers beside it.
// Setting this up takes root, so a test must skip before it makes one.
class OtherUserProbe {
 public:
  OtherUserProbe() {
    // Mode 0711: the other user can pass through to the home and the program but cannot list the
    // folder.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::create_directories(home());
    if (::chown(home().c_str(), kOtherUid, kOtherUid) != 0) throw std::runtime_error("chown");
    const fs::path built = std::string(PLOVARIX_BINARY_DIR) + "/ipc-probe";
    // The build folder may lie below one that the other user cannot enter, so the probe is run
    // from a copy.
    fs::copy_file(built, program());
    make_executable(program());
  }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path program() const { return dir_.path() / "ipc-probe"; }
  fs::path place() const { return dir_.path(); }

  ProbeRun run(const std::vector<std::string>& lines, std::vector<std::pair<std::string, std::string>> env = {}) const {
    std::string input;
    for (const auto& line : lines) input += line + "\n";
    os::SpawnOptions options;
    // setpriv changes the ids and then becomes the probe in the same process. The supplementary
    // groups are dropped too, as root's would otherwise stay and could still open files.
    options.program = "setpriv";
    options.args = {"--reuid", std::to_string(kOtherUid), "--regid", std::to_string(kOtherUid), "--clear-groups",
                    program().string()};
    // Root's HOME would otherwise be inherited. The folders named here need not exist, and the
    // probe can create them since the home is its user's.
    options.env_set = {{"HOME", home().string()},
                       {"XDG_DATA_HOME", (home() / "data").string()},
                       {"XDG_STATE_HOME", (home() / "state").string()},
                       {"XDG_CONFIG_HOME", (home() / "config").string()},
                       {"XDG_CACHE_HOME", (home() / "cache").string()},
                       {"TMPDIR", home().string()}};
    for (auto& variable : env) options.env_set.push_back(std::move(variable));
    options.stdout_mode = os::Stdio::Pipe;
    options.stderr_mode = os::Stdio::Pipe;
    options.working_dir = home();
    auto out = os::run_with_deadline(std::move(options), std::chrono::seconds(60), input);
    ProbeRun run;
    // A function that returns a value cannot use the fatal ASSERT macros, so the failure is
    // recorded and an empty result handed back. The callers then fail on the number or text of the
    // answers.
    if (!out) {
      ADD_FAILURE() << out.error();
      return run;
    }
    // A refused command is an answer like any other: the probe still has to end with status 0.
    EXPECT_TRUE(out->status && out->status->success()) << out->stderr_bytes;
    std::istringstream in(out->stdout_bytes);
    for (std::string line; std::getline(in, line);) run.answers.push_back(line);
    run.errors = out->stderr_bytes;
    return run;
  }

 private:
  test_support::TempDir dir_{"system-probe", test_support::TempDir::Entry::EveryUser};
};

TEST(SystemProbe, DriveSpace) {
  ProbeHome h;
  // The root of the file system gets figures. A Windows path and a folder below the root get null,
  // and a path with a NUL byte is an error. That path is built with its length, 2, because a plain
  // literal would end at the NUL.
  const auto answers = h.run({
      call_line("get_cleanup_drive_space", {{"rootPath", "C:\\Users"}}),
      call_line("get_cleanup_drive_space", {{"rootPath", "/"}}),
      call_line("get_cleanup_drive_space", {{"rootPath", std::string("/\0", 2)}}),
      call_line("get_cleanup_drive_space", {{"rootPath", h.documents.string()}}),
  });
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], ok_line(nullptr));
  EXPECT_TRUE(std::regex_match(answers[1], std::regex(R"(\{"ok":\{"drive":"/","free_bytes":\d+,"total_bytes":\d+\}\})")))
      << answers[1];
  EXPECT_EQ(answers[2], error_line("Invalid drive path"));
  EXPECT_EQ(answers[3], ok_line(nullptr));
}

TEST(SystemProbe, RootCheckAndRelaunchAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  ProbeHome h;
  // The helper would leave this file behind, so its absence shows that a process that is already
  // root answers false without starting the helper.
  const fs::path marker = h.outside / "started";
  const fs::path helper = h.outside / "helper";
  fs::create_directories(h.outside);
  write_text(helper, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  make_executable(helper);
  h.extra_env = {{"PLOVARIX_TEST_ELEVATION_HELPER", helper.string()}};
  const auto answers = h.run({call_line("system_cleanup_is_admin"), call_line("system_cleanup_relaunch_as_admin")});
  EXPECT_EQ(answers, (std::vector<std::string>{ok_line(true), ok_line(false)}));
  EXPECT_FALSE(fs::exists(marker));
}

TEST(SystemProbe, AsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  OtherUserProbe probe;
  // Writes a shell script to stand in for pkexec and returns the variable that makes the probe use
  // it.
  auto helper = [&](std::string_view name, std::string_view body) {
    const fs::path path = probe.place() / name;
    write_text(path, "#!/bin/sh\n" + std::string(body) + "\n");
    make_executable(path);
    return std::pair<std::string, std::string>{"PLOVARIX_TEST_ELEVATION_HELPER", path.string()};
  };
  const std::string relaunch = call_line("system_cleanup_relaunch_as_admin");
  // pkexec ends with 126 when the user dismisses the dialogue, and that has an error of its own.
  // The second check shows that the program then goes on running.
  ProbeRun run = probe.run({call_line("system_cleanup_is_admin"), relaunch}, {helper("dismissed", "exit 126")});
  EXPECT_EQ(run.answers, (std::vector<std::string>{ok_line(false), error_line("system-cleanup:uac-cancelled")}));
  EXPECT_EQ(run.errors.find("exit requested"), std::string::npos) << run.errors;
  // Other failures put the code into the low half of 0x80070000: 127 is 7f in hexadecimal, which
  // gives 0x8007007f. The missing helper below gives 2, the number for a file that was not found.
  run = probe.run({relaunch}, {helper("refused", "exit 127")});
  EXPECT_EQ(run.answers, (std::vector<std::string>{error_line("system-cleanup:elevation-failed:0x8007007f")}));
  run = probe.run({relaunch}, {{"PLOVARIX_TEST_ELEVATION_HELPER", (probe.place() / "missing").string()}});
  EXPECT_EQ(run.answers, (std::vector<std::string>{error_line("system-cleanup:elevation-failed:0x80070002")}));

  // The helper starts a set-user-id root program, as pkexec does once the
  // user has authenticated.
  const fs::path sleeper = probe.place() / "root-sleeper";
  fs::copy_file(PLOVARIX_RELAUNCH_SLEEPER_EXE, sleeper);
  // The owner is changed before the mode is set, because a change of owner can clear the
  // set-user-id bit.
  ASSERT_EQ(::chown(sleeper.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(sleeper.c_str(), 04755), 0);
  const fs::path args = probe.home() / "args";
  const fs::path pid = probe.home() / "pid";
  // The script writes its arguments one to a line and then its process id. Because of the exec the
  // sleeper keeps that id, so the file names the process that is looked at and ended below.
  run = probe.run({relaunch}, {helper("authorised", "printf '%s\\n' \"$@\" > '" + args.string() + "'\necho $$ > '" +
                                                    pid.string() + "'\nexec '" + sleeper.string() + "'")});
  EXPECT_EQ(run.answers, (std::vector<std::string>{ok_line(true)}));
  // After a relaunch that worked the old process asks to exit, unlike after the dismissed one
  // above.
  EXPECT_NE(run.errors.find("ipc-probe: exit requested with code 0"), std::string::npos) << run.errors;
  const std::string recorded = read_text(args);
  // The helper is given the program's own path and then the id of the process that asks, a decimal
  // number that is not 0.
  EXPECT_TRUE(std::regex_match(recorded, std::regex(probe.program().string() +
                                                    "\n--plovarix-elevated-relaunch-parent=[1-9][0-9]*\n")))
      << recorded;
  // The shell creates the file before echo fills it, so the file's existence alone would not mean
  // that there is a number to read.
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(pid) && fs::file_size(pid) > 0; }));
  const pid_t sleeping = static_cast<pid_t>(std::stol(read_text(pid)));
  // A process whose session id is its own id leads that session, so it is detached from the
  // session of the probe that started it.
  EXPECT_EQ(::getsid(sleeping), sleeping);
  ::kill(sleeping, SIGKILL);
}

// The clean-up, its system folders below a fixture root.
TEST(SystemProbe, CleanupScanAndRunAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  OtherUserProbe probe;
  const fs::path root = probe.place() / "system";
  fs::create_directories(root / "tmp");
  const std::pair<std::string, std::string> test_root{"PLOVARIX_TEST_CLEANUP_ROOT", root.string()};
  ProbeRun run = probe.run({call_line("system_cleanup_scan"), call_line("system_cleanup_run", {{"tier", "mid"}})}, {test_root});
  ASSERT_EQ(run.answers.size(), 2u) << run.errors;
  const Json scan = Json::parse(run.answers[0])["ok"];
  ASSERT_TRUE(scan.is_object()) << run.answers[0];
  // Compared as the start of the text, which also fixes the order in which the keys are written.
  EXPECT_EQ(run.answers[0].find(R"({"ok":{"system_drive":"/","is_admin":false,"tiers":[{"tier":"low",)"), 0u)
      << run.answers[0];
  ASSERT_EQ(scan["tiers"].size(), 3u);
  EXPECT_EQ(scan["tiers"][1]["tier"], "medium");
  EXPECT_EQ(scan["tiers"][2]["tier"], "high");
  EXPECT_EQ(scan["tiers"][2]["count"], 3);
  // As root the same word "mid" is answered as an unknown tier. Here the missing rights are
  // reported instead, so they are checked before the tier's name.
  EXPECT_EQ(run.answers[1], error_line("system-cleanup:admin-required"));
}

TEST(SystemProbe, CleanupRunsAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "a run needs root";
  ProbeHome h;
  const fs::path root = h.outside / "system";
  const fs::path deb = root / "var" / "cache" / "apt" / "archives" / "old.deb";
  fs::create_directories(deb.parent_path());
  write_text(deb, "package");
  struct stat st {};
  ASSERT_EQ(::stat(deb.c_str(), &st), 0);
  // st_blocks counts units of 512 bytes whatever the file system's block size. With blocks of 4096
  // bytes the 7-byte file has 8 units, so 4096 bytes are expected.
  const std::uint64_t taken_up = static_cast<std::uint64_t>(st.st_blocks) * 512;
  // The system folders below the fixture, and a user without any folders,
  // so no trash or cache of this machine is reached.
  h.extra_env = {{"PLOVARIX_TEST_CLEANUP_ROOT", root.string()}, {"PKEXEC_UID", "65534"}};
  // The order matters: "Med" removes the package, and "medium" after it finds nothing left. Blanks
  // and capitals are accepted, and "med" stands for medium, but "mid" and an empty name are
  // refused.
  const auto answers = h.run({
      call_line("system_cleanup_run", {{"tier", " HIGH "}}),
      call_line("system_cleanup_run", {{"tier", "Med"}}),
      call_line("system_cleanup_run", {{"tier", "medium"}}),
      call_line("system_cleanup_run", {{"tier", "mid"}}),
      call_line("system_cleanup_run", {{"tier", ""}}),
      call_line("system_cleanup_scan"),
  });
  ASSERT_EQ(answers.size(), 6u);
  // A rule with nothing to do here still appears as an item, as a success that freed 0 bytes.
  EXPECT_EQ(answers[0].find(R"({"ok":{"tier":"high","total_bytes":0,"freed_bytes":0,"failed_count":0,"items":[)"
                            R"({"rule_id":"hibernation","path":"hibernation","ok":true,"freed_bytes":0,"error":null},)"),
            0u)
      << answers[0];
  // What the package took up on disk, not its 7 bytes.
  const std::string taken = std::to_string(taken_up);
  EXPECT_EQ(answers[1], R"({"ok":{"tier":"medium","total_bytes":)" + taken + R"(,"freed_bytes":)" + taken +
                        R"(,"failed_count":0,"items":[)"
                        R"({"rule_id":"windows_update_cache","path":")" + deb.string() +
                        R"(","ok":true,"freed_bytes":)" + taken + R"(,"error":null}]}})");
  EXPECT_EQ(answers[2], R"({"ok":{"tier":"medium","total_bytes":0,"freed_bytes":0,"failed_count":0,"items":[]}})");
  EXPECT_EQ(answers[3], error_line("Unknown cleanup tier"));
  EXPECT_EQ(answers[4], error_line("Unknown cleanup tier"));
  EXPECT_EQ(answers[5].find(R"({"ok":{"system_drive":"/","is_admin":true,)"), 0u) << answers[5];
  EXPECT_FALSE(fs::exists(deb));
  // The package goes but the folder that held it stays.
  EXPECT_TRUE(fs::is_directory(deb.parent_path()));
}

TEST(SystemProbe, LargeFileScanAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  OtherUserProbe probe;
  const fs::path tree = probe.home() / "tree";
  fs::create_directories(tree / "locked");
  write_text(tree / "v.mp4", "");
  // 60 shifted left by 20 is 62914560 bytes, above the default floor of 52428800. The hidden file
  // has the same size, so its absence from the result cannot be put down to its length.
  fs::resize_file(tree / "v.mp4", 60u << 20);
  write_text(tree / "locked" / "hidden.mp4", "");
  fs::resize_file(tree / "locked" / "hidden.mp4", 60u << 20);
  // The locked folder is left out of this list on purpose. It stays root's, and mode 0700 then
  // shuts the probe's user out.
  for (const fs::path& p : {tree, tree / "v.mp4"}) ASSERT_EQ(::chown(p.c_str(), kOtherUid, kOtherUid), 0);
  fs::permissions(tree / "locked", fs::perms::owner_all);  // root's alone
  ProbeRun run = probe.run({call_line("scan_large_files", {{"scanId", "other-user-scan-0001"}, {"rootPath", tree.string()}})});
  ASSERT_EQ(run.answers.size(), 1u) << run.errors;
  const Json result = Json::parse(run.answers[0])["ok"];
  ASSERT_TRUE(result.is_object()) << run.answers[0];
  // A folder that cannot be opened counts as denied and as skipped, so the one folder shows up in
  // both figures. The scan goes on and still finds the file beside it.
  EXPECT_EQ(result["denied_dirs"], 1);
  EXPECT_EQ(result["skipped_dirs"], 1);
  ASSERT_EQ(result["candidates"].size(), 1u);
  EXPECT_EQ(result["candidates"][0]["name"], "v.mp4");
}

}  // namespace
