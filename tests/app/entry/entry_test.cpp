/*
 * Tests how the program picks its role from its arguments, how it waits for a relaunch parent, and
 * how it builds its context on a separate thread. The ModeSelection tests run the built executable
 * through run_desktop_exe() and judge it by exit code, output and elapsed time. The others call
 * the app functions inside the test process, with args() supplying the program path as argument 0.
 * Sleeper provides a real process id for the waits to watch.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/entry.h"
#include "support/temp_home.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct ChildResult {
  int exit_code = -1;
  std::string output;  // standard output and error together
  std::chrono::milliseconds elapsed{0};
};

// Runs the built executable with no display, in a temporary home.
ChildResult run_desktop_exe(const std::vector<std::string>& arguments) {
  // The directory lives until this function returns, which is after the child has been reaped.
  const test_support::TempDir home("entry");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    // The display variables are dropped so that the desktop role fails fast, and the home and XDG
    // ones so that the child cannot touch the user's own files.
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") || entry.starts_with("HOME=") ||
        entry.starts_with("XDG_")) {
      continue;
    }
    env.emplace_back(entry);
  }
  env.push_back("HOME=" + home.path().string());
  for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    env.push_back(std::string(name) + "=" + (home.path() / name).string());
  }
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must not change or grow before the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_text = {PLOVARIX_DESKTOP_EXE};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 as 1 and
  // 2 stay open there.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  // Standard input is at its end from the start, so a role that reads it does not block on the
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the read loop below would never see the end of the
  // output.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    throw std::runtime_error("posix_spawn failed");
  }
  ChildResult result;
  char buffer[4096];
  // Output is drained before waitpid: a child that fills the pipe would otherwise block on its
  // write while the parent waits for it to exit.
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // A child ended by a signal gives 128 plus the signal number, as in a shell: SIGKILL (9) gives
  // 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A real process that sleeps, then ends.
struct Sleeper {
  explicit Sleeper(const char* seconds) {
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>(seconds), nullptr};
    if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) throw std::runtime_error("spawn sleep");
  }
  ~Sleeper() {
    // Killing first keeps a "30" sleeper from holding the test up for its full time. If it has
    // already ended, the signal does nothing and waitpid just collects it.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::string switch_text() const { return std::string(app::kRelaunchParentPrefix) + std::to_string(pid); }
  pid_t pid = 0;
};

std::vector<std::string> args(std::initializer_list<std::string> rest) {
  std::vector<std::string> out = {"/opt/plovarix/plovarix-desktop"};
  out.insert(out.end(), rest);
  return out;
}

// Without a display the desktop role ends at once with GTK's own complaint:
// proof that mode selection handed the process to the desktop application.
const std::string kShellLine = "cannot open display";

// A known switch in first place with too many or too few arguments ends with 2. The missing
// display complaint shows that the process did not fall through to the desktop role.
TEST(ModeSelection, WorkerAndAcceleratorArgumentErrorsExitWithTwo) {
  struct Case {
    std::vector<std::string> arguments;
    int code;
  };
  const std::vector<Case> cases = {
      {{"--file-search-filesystem", "extra"}, 2},
      {{"--file-search-install"}, 2},
      {{"--file-search-uninstall"}, 2},
      {{"--file-search-service"}, 2},
      {{"--file-search-install", "S-1-5-21-1", "extra"}, 2},
  };
  for (const auto& c : cases) {
    const auto result = run_desktop_exe(c.arguments);
    EXPECT_EQ(result.exit_code, c.code) << c.arguments.front() << ": " << result.output;
    EXPECT_EQ(result.output.find(kShellLine), std::string::npos) << result.output;
  }
}

// Here "S-1-5-18" gets past the argument check and fails later with 1, while the lower-case
// "s-1-5-18" and the trailing letter in "S-1-22-1-1000x" are refused with 2. The output must be
// empty on both standard output and standard error.
TEST(ModeSelection, AcceleratorActionsEndWithTheirCodeAndPrintNothing) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
  } cases[] = {
      // Not started by the service host: the dispatcher refuses.
      {{"--file-search-service", "S-1-5-18"}, 1},
      {{"--file-search-service", "s-1-5-18"}, 2},
      {{"--file-search-uninstall"}, 2},
      {{"--file-search-uninstall", "S-1-22-1-1000", "x"}, 2},
      {{"--file-search-install", "S-1-22-1-1000x"}, 2},
  };
  for (const auto& c : cases) {
    const auto result = run_desktop_exe(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments.front();
    EXPECT_EQ(result.output, "") << c.arguments.front();
  }
}

// A switch selects a role when it is the first argument and matches exactly, case included. The
// cleanup and uninstall-all switches must also stand alone: with "more" after them the desktop
// starts instead of an argument error.
TEST(ModeSelection, SwitchesElsewhereStartTheDesktopApplication) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{},
                                             {"x", "--file-search-filesystem"},
                                             {"--file-search-filesystem=1"},
                                             {"--other"},
                                             {"x", "--file-search-install"},
                                             {"--file-search-cleanup", "more"},
                                             {"--file-search-uninstall-all", "more"},
                                             {"--FILE-SEARCH-CLEANUP"}}) {
    const auto result = run_desktop_exe(arguments);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    // Exit code 1 alone would prove little, since the worker also ends with 1 on empty input. The
    // display complaint tells the two apart.
    EXPECT_NE(result.output.find(kShellLine), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("is not built yet"), std::string::npos) << result.output;
  }
}

// The worker serves one request on its standard streams; with no input at
// all it answers with the one error frame and exits with 1.
TEST(ModeSelection, WorkerSwitchAloneServesOneRequest) {
  const auto result = run_desktop_exe({"--file-search-filesystem"});
  EXPECT_EQ(result.exit_code, 1) << result.output;
  // The frame is a 4-byte little-endian length, 0x10 = 16, followed by 16 bytes of JSON, 20 in
  // all. The explicit size is needed because the zero bytes in the length would otherwise cut the
  // string short.
  EXPECT_EQ(result.output, std::string("\x10\x00\x00\x00{\"kind\":\"error\"}", 20));
}

// Whether "--autostart" hides `main` is decided by contains_autostart_flag
// (tested below) and checked on a real window in entry_gui_test.cpp.

TEST(ModeSelection, ElevatedProcessWaitsForItsRelaunchParent) {
  if (geteuid() != 0) GTEST_SKIP() << "the wait applies to elevated processes only";
  Sleeper parent("0.4");
  const auto result = run_desktop_exe({parent.switch_text()});
  EXPECT_NE(result.output.find(kShellLine), std::string::npos) << result.output;
  // The sleeper starts before the clock does, so the bound is 50 ms under its 0.4 s. The display
  // complaint above shows that the desktop role still starts after the wait.
  EXPECT_GE(result.elapsed, 350ms);
  EXPECT_LT(result.elapsed, 10s);
}

// Argument 0 is skipped even when it reads "--autostart", so that list alone gives false. After it
// the position is free but the text must match exactly: a trailing space or "=1" is no match.
TEST(Autostart, ContainsAutostartFlagSkipsTheProgramPath) {
  struct Case {
    std::vector<std::string> arguments;
    bool found;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"--autostart"}, false},
      {{"prog"}, false},
      {{"prog", "--autostart"}, true},
      {{"prog", "x", "y", "--autostart"}, true},
      {{"prog", "--Autostart"}, false},
      {{"prog", "--autostart=1"}, false},
      {{"prog", "--autostart "}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(app::contains_autostart_flag(c.arguments), c.found);
  // These two look at the test process's own command line, so the test binary must be run without
  // "--autostart".
  EXPECT_FALSE(app::launched_with_autostart());
  EXPECT_FALSE(app::process_arguments().empty());
}

// An empty optional means the arguments are not for this role and startup goes on; a number is the
// exit code to end with. These calls run inside the test process, so the rows keep to arguments
// that are refused or passed over.
TEST(RoleSelection, WorkerAndAcceleratorSwitchTables) {
  EXPECT_EQ(app::filesystem_worker_main(args({})), std::nullopt);
  EXPECT_EQ(app::filesystem_worker_main(args({"x", "--file-search-filesystem"})), std::nullopt);
  // An empty string still counts as an extra argument.
  EXPECT_EQ(app::filesystem_worker_main(args({"--file-search-filesystem", ""})), 2);
  EXPECT_EQ(app::handle_file_search_switches(args({})), std::nullopt);
  EXPECT_EQ(app::handle_file_search_switches(args({"--file-search-install"})), 2);
  EXPECT_EQ(app::handle_file_search_switches(args({"--file-search-service", "a", "b"})), 2);
  EXPECT_EQ(app::handle_file_search_switches(args({"--file-search-cleanup", "x"})), std::nullopt);
  EXPECT_EQ(app::handle_file_search_switches(args({"--file-search-uninstall-all", "x", "y"})), std::nullopt);
  EXPECT_EQ(app::handle_file_search_switches(args({"--autostart"})), std::nullopt);
}

// The id must be joined to the prefix and lie between 1 and 4294967295; 4294967296 is one too
// many. A leading plus is accepted, a leading space is not. Unusable values are passed over rather
// than ending the search, so "abc", "0", "77" gives 77.
TEST(RelaunchWait, OnlyANonZeroUnsigned32BitIdCounts) {
  const std::string p(app::kRelaunchParentPrefix);
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::uint32_t> id;
  };
  const std::vector<Case> cases = {
      {args({p + "0"}), std::nullopt},
      {args({p + "-5"}), std::nullopt},
      {args({p + "4294967296"}), std::nullopt},
      {args({p + "abc"}), std::nullopt},
      {args({p}), std::nullopt},
      {args({p + " 12"}), std::nullopt},
      {args({p + "12"}), 12u},
      {args({p + "+12"}), 12u},
      {args({p + "4294967295"}), 4294967295u},
      {args({p + "abc", p + "0", p + "77"}), 77u},
      {args({"--plovarix-elevated-relaunch-parent", "12"}), std::nullopt},
      {{p + "12"}, std::nullopt},  // argument 0 is the program path
  };
  for (const auto& c : cases) EXPECT_EQ(app::find_relaunch_parent(c.arguments), c.id) << c.arguments.back();
}

TEST(RelaunchWait, WaitsForARealProcessToEnd) {
  Sleeper parent("0.3");
  const auto start = Clock::now();
  // The last argument says that the process is elevated. The sleeper ends after 0.3 s, so a result
  // under 4 s shows that the wait noticed the end and did not run into its 5 s limit.
  app::wait_for_relaunch_parent(args({parent.switch_text()}), 5000ms, true);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 4000ms);
}

TEST(RelaunchWait, GivesUpAfterTheTimeout) {
  Sleeper parent("30");
  const auto start = Clock::now();
  testing::internal::CaptureStderr();
  // The sleeper outlives the 200 ms limit by far, so only the time-out can end this wait.
  app::wait_for_relaunch_parent(args({parent.switch_text()}), 200ms, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a time-out is no failure";
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 190ms);
  EXPECT_LT(waited, 3000ms);
}

TEST(RelaunchWait, DoesNotWaitForUnusableIdsItselfOrWhenNotElevated) {
  Sleeper parent("30");
  const std::string p(app::kRelaunchParentPrefix);
  const std::vector<std::vector<std::string>> no_wait = {
      args({p + "0"}), args({p + "-5"}), args({p + "4294967296"}), args({p + "abc"}),
      args({p + std::to_string(getpid())}),
  };
  for (const auto& arguments : no_wait) {
    const auto start = Clock::now();
    app::wait_for_relaunch_parent(arguments, 5000ms, true);
    EXPECT_LT(Clock::now() - start, 1000ms) << arguments.back();
  }
  // The id is a live process this time, so the false argument alone must prevent the wait.
  const auto start = Clock::now();
  app::wait_for_relaunch_parent(args({parent.switch_text()}), 5000ms, false);
  EXPECT_LT(Clock::now() - start, 1000ms) << "not elevated";
}

TEST(ContextThread, RunsWithAnEightMebibyteStackAndItsName) {
  std::size_t stack_size = 0;
  char name[32] = {};
  bool on_other_thread = false;
  const pthread_t caller = pthread_self();
  // The thread writes to locals of this test, which is sound because the call returns after the
  // callable has finished. An ASSERT in the lambda leaves the lambda only, so a failure there
  // shows up again in the checks below.
  const auto status = app::run_on_context_thread([&] {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack_size);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name, sizeof name);
    on_other_thread = !pthread_equal(caller, pthread_self());
  });
  ASSERT_TRUE(status.has_value());
  // 8 * 1024 * 1024 = 8388608 bytes.
  EXPECT_EQ(stack_size, 8388608u);
  // The name has 15 characters, the most Linux keeps for a thread name.
  EXPECT_STREQ(name, "gen-app-context");
  EXPECT_TRUE(on_other_thread);
}

TEST(ContextThread, AFailedOrThrowingCreationGivesOneLineAndExitCode101) {
  // Variant 0 throws and variant 1 returns an error; both must come out as the same exit code and
  // the same one-line message around their own text.
  for (int variant = 0; variant < 2; ++variant) {
    testing::internal::CaptureStderr();
    const auto made = app::build_context_on_thread([variant]() -> base::Result<app::context::AppContext> {
      if (variant == 0) throw std::runtime_error("boom");
      return base::fail("bad table");
    });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), 101);
    EXPECT_NE(err.find("the generated application context panicked during creation: "), std::string::npos) << err;
    EXPECT_NE(err.find(variant == 0 ? "boom" : "bad table"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  }
}

TEST(ContextThread, BuildsTheRealContext) {
  const auto front_end = app::context::generated::embedded_front_end();
  // The icon is read from the source tree, so this test needs the tree in place when it runs.
  const auto made = app::build_context_on_thread([front_end] {
    return app::context::create_context(front_end, std::filesystem::path(PLOVARIX_SOURCE_DIR) /
                                                       "resources/icons/plovarix-desktop.png");
  });
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(made->default_window_icon.has_value());
  EXPECT_TRUE(made->assets.lookup_asset("/index.html").has_value());
}

}  // namespace
