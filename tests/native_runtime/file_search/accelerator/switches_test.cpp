/*
 * Checks how the accelerator's command line switches are recognised and how a helper is started to
 * run them with raised rights. The fixture points the settings at a temporary folder and lets a
 * test write its own helper script, whose exit code or output then shows what the launch did.
 * Switch handling is compared by exit code, the functions beneath it by error text. The last test
 * calls the service entry directly, without the fixture.
 */
#include "native_runtime/file_search/accelerator/switches.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "native_runtime/file_search/accelerator/install.h"
#include "os/system_env.h"
#include "support/temp_home.h"

namespace native_runtime::file_search::accelerator {
namespace {

namespace fs = std::filesystem;

// The program name goes first because switches are looked for from index 1; an empty list thus
// still gives one argument.
std::vector<std::string> args(std::initializer_list<const char*> rest) {
  std::vector<std::string> all{"plovarix-desktop"};
  for (const char* a : rest) all.emplace_back(a);
  return all;
}

class Switches : public ::testing::Test {
 protected:
  // Neither path is created here. An absent root counts as nothing to clean up, so a test that
  // needs one there must make it.
  void SetUp() override {
    settings_.install.accelerator_root = dir_.path() / "root";
    settings_.install.service_socket = dir_.path() / "no-host.sock";
  }

  // A stand-in for the elevation helper: a small script run with the
  // executable, the switch and the SID as its arguments.
  void helper(std::string_view body) {
    const auto path = dir_.path() / "helper";
    // The temporary stream closes at the end of this statement. A script still open for writing
    // could not be executed. A further call replaces the previous script.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    settings_.elevation_helper = path;
  }

  test_support::TempDir dir_{"switches"};
  os::SystemEnv env_;
  SwitchSettings settings_;
};

TEST_F(Switches, RecognitionTable) {
  // No value means that the arguments are not ours and a normal start goes on. Switches that need
  // a SID give 2 when it is missing, malformed or followed by more, while those without one are
  // not recognised at all if anything follows. Matching is by case and only in first place, so a
  // switch after --autostart is ignored.
  struct Case {
    std::vector<std::string> arguments;
    std::optional<int> expected;
  } cases[] = {
      {args({}), std::nullopt},
      {args({"--file-search-uninstall"}), 2},
      {args({"--file-search-install"}), 2},
      {args({"--file-search-uninstall", "S-1-22-1-1000", "x"}), 2},
      {args({"--file-search-install", "S-1-22-1-1000x"}), 2},
      {args({"--file-search-service", "s-1-5-18"}), 2},
      {args({"--file-search-uninstall-all", "x"}), std::nullopt},
      {args({"--file-search-cleanup", "x"}), std::nullopt},
      {args({"--FILE-SEARCH-CLEANUP"}), std::nullopt},
      {args({"--autostart", "--file-search-cleanup"}), std::nullopt},
      // Nothing owned under an absent root: cleanup is done without asking.
      {args({"--file-search-cleanup"}), 0},
      // Not started by the service host.
      {args({"--file-search-service", "S-1-5-18"}), 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(handle_file_search_switches(c.arguments, env_, settings_), c.expected)
        << (c.arguments.size() > 1 ? c.arguments[1] : "");
  }
}

TEST_F(Switches, CleanupOfAnUnlistableRootFails) {
  // A regular file in place of the root exists but cannot be listed, which must not pass for the
  // absent root that cleanup accepts.
  std::ofstream(settings_.install.accelerator_root) << "a file";
  EXPECT_EQ(cleanup_accelerators(env_, settings_).error(), "file-search:service-install");
}

TEST_F(Switches, ElevationHelperOutcomes) {
  struct Case {
    const char* body;
    std::string expected;
  } cases[] = {
      {"exit 126", "file-search:authorization-cancelled"},
      {"exit 127", "file-search:authorization-cancelled"},
      {"exit 1", "file-search:service-install"},
      {"exit 2", "file-search:service-install"},
      {"exit 0", ""},
  };
  for (const auto& c : cases) {
    helper(c.body);
    const auto result = run_elevated(env_, settings_, kInstallSwitch, "S-1-22-1-1000");
    // Success is turned into an empty string so that one comparison covers both outcomes.
    EXPECT_EQ(result ? std::string() : result.error(), c.expected) << c.body;
  }
  // No helper, so no prompt: said so, under the launch failure's code.
  settings_.elevation_helper = dir_.path() / "missing-helper";
  // The suffix tells this apart from a helper that ran and exited with 127, the code a shell also
  // gives for a command it cannot find.
  EXPECT_EQ(run_elevated(env_, settings_, kUninstallAllSwitch, std::nullopt).error(),
            "file-search:authorization-cancelled:helper-missing");
  // Nothing but our switches and a valid SID.
  EXPECT_EQ(run_elevated(env_, settings_, "--other", "S-1-22-1-1000").error(), "file-search:service-install");
  EXPECT_EQ(run_elevated(env_, settings_, kInstallSwitch, "S-1-22-1-1000; rm").error(), "file-search:service-install");
}

TEST_F(Switches, HelperGetsTheExecutableSwitchAndSid) {
  const auto seen = dir_.path() / "seen";
  // Prints one argument per line, and the quoted $@ keeps each argument whole. The launch waits
  // for the script to exit, so the file is complete when it is read.
  helper("printf '%s\\n' \"$@\" > '" + seen.string() + "'");
  ASSERT_TRUE(run_elevated(env_, settings_, kUninstallSwitch, "S-1-22-1-1000"));
  std::ifstream in(seen);
  std::string executable, switch_name, sid;
  std::getline(in, executable);
  std::getline(in, switch_name);
  std::getline(in, sid);
  EXPECT_EQ(executable, env_.executable_path()->string());
  EXPECT_EQ(switch_name, "--file-search-uninstall");
  EXPECT_EQ(sid, "S-1-22-1-1000");
}

TEST_F(Switches, ChildStillRunningAtTheDeadlineIsLeftRunning) {
  const auto pid_file = dir_.path() / "pid";
  // exec keeps the process id, so the number the shell wrote is that of the sleep, which far
  // outlasts the 500 ms wait.
  helper("echo $$ > '" + pid_file.string() + "'; exec sleep 30");
  settings_.elevation_wait = std::chrono::milliseconds(500);
  EXPECT_EQ(run_elevated(env_, settings_, kCleanupSwitch, std::nullopt).error(), "file-search:service-timeout");
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  // Signal 0 delivers nothing and only asks whether the process exists. The kill that follows ends
  // the sleep, which would otherwise outlive the test.
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);
}

TEST(ServiceProcess, NeedsAValidSidAndTheHostsDispatcher) {
  os::SystemEnv env;
  // A SID that is too short is refused before the dispatcher is tried. The valid one gets that far
  // and fails there, because no service host started this process.
  EXPECT_EQ(run_accelerator_service(env, "S-1-5").error(), "file-search:identity");
  EXPECT_EQ(run_accelerator_service(env, "S-1-22-1-1000").error(), "file-search:service-start");
  // Set once per process.
  EXPECT_EQ(run_accelerator_service(env, "S-1-22-1-1000").error(), "file-search:service-start");
}

}  // namespace
}  // namespace native_runtime::file_search::accelerator
