/*
 * Checks the restart of the program with root rights through a helper such as pkexec, using small
 * shell scripts in the helper's place. The options carry the helper's path, the polling interval
 * and the root check, so a test can pretend not to be root and reach the launch. A relaunch either
 * reports false when nothing was needed, fails with a coded text, or reports true after asking
 * this instance to exit.
 */
#include "native_runtime/system/elevation/elevation.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "support/eventually.h"
#include "support/file_text.h"
#include "support/stand_ins.h"
#include "support/temp_home.h"

namespace {

using namespace native_runtime::system::elevation;
namespace fs = std::filesystem;

// A helper script at an absolute path of the test's own.
fs::path write_helper(const fs::path& folder, std::string_view name, std::string_view body) {
  // The script gets execute permission for everyone, since without it the launch fails with the
  // code the test for unusable helpers expects.
  const fs::path path = folder / name;
  test_support::write_text(path, "#!/bin/sh\n" + std::string(body) + "\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return path;
}

// The root check is fixed to false, because the tests may themselves run as root and would then
// never start the helper. The short polling interval keeps them quick.
RelaunchOptions not_elevated(fs::path helper) {
  RelaunchOptions options;
  options.helper = std::move(helper);
  options.poll = std::chrono::milliseconds(10);
  options.elevated = [] { return false; };
  return options;
}

TEST(Elevation, ErrorCodesAndTheRootCheck) {
  EXPECT_EQ(error_code_text(5), "0x80070005");
  EXPECT_EQ(error_code_text(2), "0x80070002");
  // Only the low 16 bits of the code are kept: 0x1234567 becomes 0x4567 behind the fixed 0x8007.
  // The negative number below is 0x80070005 read as signed and so ends in the same 0005, while 0
  // stays all zeros without the prefix.
  EXPECT_EQ(error_code_text(0x1234567), "0x80074567");
  EXPECT_EQ(error_code_text(0), "0x00000000");
  EXPECT_EQ(error_code_text(-2147024891), "0x80070005");
  EXPECT_EQ(is_process_elevated(), base::Result<bool>(::geteuid() == 0));

  // The four numbers are the real, effective, saved and file system user ids. The next two cases
  // show that neither a real id of 0 nor the other three being 0 is enough.
  EXPECT_TRUE(status_shows_root("Name:\tx\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n"));
  EXPECT_FALSE(status_shows_root("Name:\tpkexec\nUid:\t1000\t0\t0\t0\n"));  // set-user-id, not yet authorised
  EXPECT_FALSE(status_shows_root("Uid:\t0\t1000\t1000\t1000\n"));
  EXPECT_FALSE(status_shows_root("Name:\tx\n"));
  EXPECT_FALSE(status_shows_root(""));
}

TEST(Elevation, TheTestVariableNamesTheHelperOnlyWhenAbsolute) {
  test_support::TempHome home;
  EXPECT_EQ(relaunch_options(home.env()).helper, "/usr/bin/pkexec");
  // A bare name is ignored and the default kept, so no search through PATH can decide which
  // program is started.
  home.set(std::string(test_support::kElevationHelperVariable), "fake-helper");
  EXPECT_EQ(relaunch_options(home.env()).helper, "/usr/bin/pkexec");
  home.set(std::string(test_support::kElevationHelperVariable), "/tmp/fake-helper");
  EXPECT_EQ(relaunch_options(home.env()).helper, "/tmp/fake-helper");
}

TEST(Elevation, WhenElevatedNothingStarts) {
  test_support::TempHome home;
  const fs::path marker = home.outside() / "started";
  fs::create_directories(home.outside());
  // The helper would leave a marker file if it ran, so the missing marker proves that nothing was
  // started, not just that the answer was false.
  RelaunchOptions options = not_elevated(write_helper(home.outside(), "helper", "touch '" + marker.string() + "'"));
  options.elevated = [] { return true; };
  int exits = 0;
  EXPECT_EQ(relaunch_elevated(home.env(), [&](int) { ++exits; }, options), base::Result<bool>(false));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(exits, 0);
}

// The helper's exits are tested through the command, by an unprivileged
// user (tests/app/ipc/system_tools): a helper of root's shows root at once.
TEST(Elevation, AHelperThatCannotStart) {
  test_support::TempHome home;
  fs::create_directories(home.outside());
  int exits = 0;
  const auto request_exit = [&](int) { ++exits; };
  // Error 2, no such file, ends the code in 0002. Error 13, permission denied, gives 000d for both
  // the plain file and the folder below.
  EXPECT_EQ(relaunch_elevated(home.env(), request_exit, not_elevated(home.outside() / "missing")),
            base::fail("system-cleanup:elevation-failed:0x80070002"));
  const fs::path plain = home.outside() / "not-executable";
  test_support::write_text(plain, "#!/bin/sh\n");
  EXPECT_EQ(relaunch_elevated(home.env(), request_exit, not_elevated(plain)),
            base::fail("system-cleanup:elevation-failed:0x8007000d"));
  EXPECT_EQ(relaunch_elevated(home.env(), request_exit, not_elevated(home.outside())),
            base::fail("system-cleanup:elevation-failed:0x8007000d"));
  // Here the program's own path cannot be found. The answer is the plain system text and not the
  // 000d this helper would give, so that error takes precedence over the launch.
  auto lost = home.env_with_executable(std::unexpected(os::OsError{ENOENT}));
  EXPECT_EQ(relaunch_elevated(*lost, request_exit, not_elevated(plain)), base::fail(os::OsError{ENOENT}.text()));
  EXPECT_EQ(exits, 0);
}

TEST(Elevation, ARootProgramStartedByTheHelperEndsThisInstance) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper's program must run as root";
  test_support::TempHome home;
  fs::create_directories(home.outside());
  const fs::path args = home.outside() / "args";
  const fs::path pid = home.outside() / "pid";
  // The script writes its arguments one to a line, then its process id, and then becomes the sleep
  // through exec. Exec keeps the process id, so the number in the file is that of the process left
  // running.
  const fs::path helper = write_helper(
      home.outside(), "helper",
      "printf '%s\\n' \"$@\" > '" + args.string() + "'\necho $$ > '" + pid.string() + "'\nexec sleep 30");
  auto env = home.env_with_executable(fs::path("/opt/plovarix/plovarix-desktop"));
  std::vector<int> exits;
  EXPECT_EQ(relaunch_elevated(*env, [&](int code) { exits.push_back(code); }, not_elevated(helper)),
            base::Result<bool>(true));
  EXPECT_EQ(exits, std::vector<int>{0});
  // Root's own helper shows root from its start, so it may still be writing.
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(pid) && fs::file_size(pid) > 0; }));
  EXPECT_EQ(test_support::read_text(args),
            "/opt/plovarix/plovarix-desktop\n--plovarix-elevated-relaunch-parent=" + std::to_string(::getpid()) + "\n");
  // It was left running in a session of its own; the test ends it.
  const std::string text = test_support::read_text(pid);
  const pid_t child = static_cast<pid_t>(std::stol(text));
  // A process whose session id equals its own process id leads that session, so it does not share
  // the test's session.
  EXPECT_EQ(::getsid(child), child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
