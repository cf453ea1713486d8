/*
 * Exercises os::spawn, the Child it returns, the kill functions and os::run_with_deadline against
 * real programs such as sh, sleep and cat. A test fills SpawnOptions, starts the program and
 * judges the outcome by the reported exit status, by captured output or by what /proc shows. Tests
 * that kill a tree first poll until the expected descendants exist, because a shell forks them
 * some time after spawn has returned. They note the pids before the kill, since the parent links
 * used to find them are lost afterwards. Upper time bounds sit far below the length of the sleeps,
 * so meeting them shows that nothing waited for a sleep to end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "os/process.h"
#include "test_support.h"

namespace {

using namespace std::chrono;
using os_test::alive;
using os_test::eventually;

// The shell is the direct child here and the programs it forks are its descendants, which the tree
// tests rely on.
os::SpawnOptions sh(std::string script) {
  os::SpawnOptions options;
  options.program = "sh";
  options.args = {"-c", std::move(script)};
  return options;
}

// With no shell in between, the child's pid is that of the sleeping process itself.
os::SpawnOptions sleep_for(std::string seconds) {
  os::SpawnOptions options;
  options.program = "sleep";
  options.args = {std::move(seconds)};
  return options;
}

// The cast truncates, so a wait of 99.9 ms counts as 99 and fails a check for at least 100.
long long elapsed_ms(steady_clock::time_point start) {
  return duration_cast<milliseconds>(steady_clock::now() - start).count();
}

TEST(Spawn, ExitCodeAndSignal) {
  auto exited = os::spawn(sh("exit 3"));
  ASSERT_TRUE(exited) << exited.error();
  auto status = exited->wait();
  ASSERT_TRUE(status);
  // An exit fills code and leaves signal empty; the death by signal below does the reverse.
  EXPECT_EQ(status->code, 3);
  EXPECT_FALSE(status->signal);
  EXPECT_FALSE(status->success());

  // The shell signals itself. If that had no effect, the sleep would let the script end with code
  // 0 and the check on the signal would fail.
  auto killed = os::spawn(sh("kill -TERM $$; sleep 5"));
  ASSERT_TRUE(killed);
  status = killed->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_FALSE(status->code);
  // Waiting again repeats the status.
  EXPECT_EQ(killed->wait()->signal, SIGTERM);
}

TEST(Spawn, StartFailuresCarryTheSystemText) {
  os_test::TempDir dir;
  // This file exists but has no execute permission, so starting it gives error 13, where a missing
  // name gives error 2.
  const auto not_executable = dir.path() / "plain.txt";
  os_test::write_text(not_executable, "just text\n");
  struct Case {
    std::string program;
    // Set in the last case alone: its program exists, so the error 2 must come from the missing
    // folder.
    std::optional<std::filesystem::path> working_dir;
    std::string error;
  };
  const Case cases[] = {
      {"plovarix-no-such-program", {}, "No such file or directory (os error 2)"},
      {"/nonexistent/folder/program", {}, "No such file or directory (os error 2)"},
      {not_executable.string(), {}, "Permission denied (os error 13)"},
      {"true", dir.path() / "missing", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    os::SpawnOptions options;
    options.program = c.program;
    options.working_dir = c.working_dir;
    auto child = os::spawn(options);
    // The failure has to come out of spawn itself, not as a child that starts and then exits with
    // an error code.
    ASSERT_FALSE(child) << c.program;
    EXPECT_EQ(child.error(), c.error) << c.program;
  }
}

TEST(Spawn, ArgumentsAreNeverInterpretedByAShell) {
  os::SpawnOptions options;
  options.program = "printf";
  // A shell would run the substitution, split at the semicolon and strip the quotes. printf
  // repeats its format for each remaining argument, so four arguments give four pieces, each
  // ending in a bar.
  options.args = {"%s|", "$(echo no)", "a b", "; rm -rf x", "'q'"};
  auto run = os::run_with_deadline(options, seconds(5));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "$(echo no)|a b|; rm -rf x|'q'|");
}

TEST(Spawn, DescriptorThreeIsHandedOverAndNothingElse) {
  int pipe_ends[2];
  // Close-on-exec on both ends means the child cannot get the write end by plain inheritance, so
  // what arrives at 3 came through descriptor_3.
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  os::UniqueFd read_end(pipe_ends[0]);
  os::UniqueFd write_end(pipe_ends[1]);
  os::UniqueFd other(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // The child writes to its descriptor 3 and finds no descriptor 4.
  os::SpawnOptions options;
  options.program = "/usr/bin/env";
  // The ! turns the failure of ls into success, so the exit code is 0 if the write to 3 worked and
  // descriptor 4 is absent.
  options.args = {"sh", "-c", "echo through >&3 && ! ls /proc/self/fd/4 >/dev/null 2>&1"};
  options.descriptor_3 = write_end.get();
  auto child = os::spawn(options);
  ASSERT_TRUE(child) << child.error();
  // A pipe reports its end once every write end is closed. Were this copy kept, the read below
  // would go on waiting after the child is gone.
  write_end.reset();
  // Waiting before reading works because the 8 bytes fit in the pipe; a child with more output
  // than the pipe holds would block with nobody reading.
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  auto text = os::read_all(read_end.get());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "through\n");
}

TEST(Spawn, SecretThroughStdinReachesTheChild) {
  os::SpawnOptions options;
  options.program = "cat";
  options.stdin_mode = os::Stdio::Pipe;
  options.stdout_mode = os::Stdio::Pipe;
  auto child = os::spawn(options);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->write_stdin("s3cret-passw0rd\n"));
  // cat copies until its input ends, so without this close cat and the read below would wait for
  // each other.
  child->close_stdin();
  auto out = os::read_all(child->stdout_fd());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "s3cret-passw0rd\n");
  EXPECT_TRUE(child->wait()->success());

  // The mode is Null, yet the input passed to run_with_deadline still reaches cat: given input
  // takes precedence over stdin_mode.
  options.stdin_mode = os::Stdio::Null;
  auto run = os::run_with_deadline(options, seconds(5), "through run\n");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->stdout_bytes, "through run\n");
}

TEST(Spawn, NoControllingTerminalAndOwnProcessGroup) {
  os::SpawnOptions options;
  options.program = "cat";
  // /proc/self is resolved by the process that opens it, so cat prints its own entry.
  options.args = {"/proc/self/stat"};
  options.stdout_mode = os::Stdio::Pipe;
  auto child = os::spawn(options);
  ASSERT_TRUE(child);
  auto text = os::read_all(child->stdout_fd());
  ASSERT_TRUE(text);
  ASSERT_TRUE(child->wait()->success());
  // The program name stands in parentheses and may itself hold spaces or brackets, so parsing
  // starts after the last closing one.
  const auto close = text->rfind(')');
  ASSERT_NE(close, std::string::npos);
  char state;
  int ppid, pgrp, session, tty;
  ASSERT_EQ(std::sscanf(text->c_str() + close + 1, " %c %d %d %d %d", &state, &ppid, &pgrp, &session, &tty), 5);
  EXPECT_EQ(ppid, ::getpid());
  // Group and session both equal the pid, so the child leads both, and a signal to its group does
  // not reach the test process. A terminal number of 0 below means there is none.
  EXPECT_EQ(pgrp, child->pid());
  EXPECT_EQ(session, child->pid());
  EXPECT_EQ(tty, 0);
}

TEST(Spawn, EnvironmentWorkingFolderAndPathLookup) {
  os_test::TempDir dir;
  ::setenv("PLOVARIX_TEST_REMOVED", "gone", 1);
  os::SpawnOptions options;
  options.program = "env";
  // The value holds an equals sign and a space; it must arrive whole, split from the name at the
  // first equals sign.
  options.env_set = {{"PLOVARIX_TEST_ADDED", "a=b c"}};
  options.env_remove = {"PLOVARIX_TEST_REMOVED"};
  auto env = os::run_with_deadline(options, seconds(5));
  ASSERT_TRUE(env);
  EXPECT_NE(env->stdout_bytes.find("PLOVARIX_TEST_ADDED=a=b c\n"), std::string::npos);
  EXPECT_EQ(env->stdout_bytes.find("PLOVARIX_TEST_REMOVED"), std::string::npos);

  os::SpawnOptions pwd;
  pwd.program = "pwd";
  pwd.working_dir = dir.path();
  auto here = os::run_with_deadline(pwd, seconds(5));
  ASSERT_TRUE(here);
  EXPECT_EQ(here->stdout_bytes, dir.path().string() + "\n");

  // A program name without a slash is looked up in the child's PATH.
  const auto tool = dir.path() / "plovarix-test-tool";
  os_test::write_text(tool, "#!/bin/sh\necho found\n");
  ::chmod(tool.c_str(), 0755);
  os::SpawnOptions lookup;
  lookup.program = "plovarix-test-tool";
  // The folder is in the child's PATH alone, so a hit shows that the search does not use the
  // parent's PATH. The missing first entry must be skipped, not end the search.
  lookup.env_set = {{"PATH", "/nonexistent:" + dir.path().string()}};
  auto found = os::run_with_deadline(lookup, seconds(5));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->stdout_bytes, "found\n");
}

TEST(Spawn, StreamsNullMergedAndOtherDescriptorsClosed) {
  auto split = os::run_with_deadline(sh("echo out; echo err >&2"), seconds(5));
  ASSERT_TRUE(split);
  EXPECT_EQ(split->stdout_bytes, "out\n");
  EXPECT_EQ(split->stderr_bytes, "err\n");

  auto options = sh("echo out; echo err >&2");
  // Both streams now share one pipe, which keeps the order of the writes, and stderr_bytes stays
  // empty.
  options.stderr_to_stdout = true;
  auto merged = os::run_with_deadline(options, seconds(5));
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->stdout_bytes, "out\nerr\n");
  EXPECT_EQ(merged->stderr_bytes, "");

  // Reading the null device gives end of input at once.
  auto null_in = os::run_with_deadline(sh("cat; echo done"), seconds(5));
  ASSERT_TRUE(null_in);
  EXPECT_EQ(null_in->stdout_bytes, "done\n");

  // A descriptor this process leaves inheritable does not reach the child.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int leaked = ::dup2(opened, 57);  // dup2 leaves it inheritable
  ::close(opened);
  ASSERT_EQ(leaked, 57);
  os::SpawnOptions list;
  list.program = "ls";
  list.args = {"/proc/self/fd"};
  auto fds = os::run_with_deadline(list, seconds(5));
  ::close(leaked);
  ASSERT_TRUE(fds);
  // ls prints one name per line when its output is not a terminal, so each line is one descriptor
  // number.
  std::istringstream lines(fds->stdout_bytes);
  std::string line;
  while (std::getline(lines, line)) {
    const int fd = std::stoi(line);
    EXPECT_LE(fd, 3) << "child holds fd " << fd;  // 3 is ls reading the folder
    EXPECT_NE(fd, leaked);
  }
}

TEST(Spawn, ResourceLimitsApply) {
  auto options = sh("ulimit -n");
  // Soft and hard limit are both 17, so the shell's answer is the same whichever of them it
  // prints.
  options.limits = {{RLIMIT_NOFILE, 17, 17}};
  auto run = os::run_with_deadline(options, seconds(5));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->stdout_bytes, "17\n");
}

TEST(Spawn, ChildOutlivesTheThreadThatStartedIt) {
  // The parent-death signal is tied to a thread; a short-lived starter thread
  // must not take its children along.
  std::optional<os::Child> child;
  // The join orders the write to child before the reads below. A failed ASSERT in the lambda
  // leaves just the lambda, so the test checks child again afterwards.
  std::thread([&] {
    auto started = os::spawn(sleep_for("300"));
    ASSERT_TRUE(started);
    child = std::move(*started);
  }).join();
  ASSERT_TRUE(child);
  // The real child runs on; the spawning thread's end must not reap it.
  std::this_thread::sleep_for(milliseconds(100));
  // The result has two layers: the outer says whether the look worked, the inner is empty while
  // the child still runs.
  auto status = child->try_wait();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->has_value());
  os::kill_child_process(*child);
  EXPECT_EQ(child->status()->signal, SIGKILL);
}

TEST(Wait, WaitForTimesOutThenReportsTheKill) {
  auto child = os::spawn(sleep_for("5"));
  ASSERT_TRUE(child);
  const auto start = steady_clock::now();
  // Running out of time is not an error: the outer result holds and the inner one is empty.
  auto early = child->wait_for(milliseconds(100));
  ASSERT_TRUE(early);
  EXPECT_FALSE(early->has_value());
  EXPECT_GE(elapsed_ms(start), 100);
  ASSERT_TRUE(child->kill());
  auto late = child->wait_for(seconds(5));
  ASSERT_TRUE(late);
  ASSERT_TRUE(late->has_value());
  EXPECT_EQ((*late)->signal, SIGKILL);
  EXPECT_TRUE(child->kill());  // an ended child is not an error
}

TEST(KillTree, LeavesNoMemberOfTheTreeAlive) {
  os::SpawnOptions options = sh("sleep 300 & sleep 300 & wait");
  // The piped stdin gives the parent an open write end, so the test can see that the kill closes
  // it too, with stdin_fd() at -1.
  options.stdin_mode = os::Stdio::Pipe;
  auto child = os::spawn(options);
  ASSERT_TRUE(child) << child.error();
  std::vector<int> tree;
  ASSERT_TRUE(eventually([&] {
    tree = os_test::descendants(child->pid());
    return tree.size() == 2;
  }));
  tree.push_back(child->pid());
  for (int pid : tree) ASSERT_TRUE(alive(pid)) << pid;

  // The checks after this do not poll: on return the whole tree must already be dead.
  os::kill_process_tree_and_reap(*child);
  EXPECT_EQ(child->status()->signal, SIGKILL);
  EXPECT_EQ(child->stdin_fd(), -1);
  for (int pid : tree) EXPECT_FALSE(alive(pid)) << pid;
}

TEST(KillTree, ReachesGrandchildrenWhoseParentAlreadyDied) {
  // The middle shell exits at once; its sleep is reparented but stays in the group.
  auto child = os::spawn(sh("sh -c 'sleep 300 & echo $!' ; sleep 300"));
  ASSERT_TRUE(child);
  std::vector<int> tree;
  ASSERT_TRUE(eventually([&] {
    tree = os_test::descendants(child->pid());
    return tree.size() == 1;  // only the outer sleep is still linked by parent
  }));
  // Find the orphan through its process group instead.
  int orphan = 0;
  ASSERT_TRUE(eventually([&] {
    DIR* dir = ::opendir("/proc");
    while (dirent* entry = ::readdir(dir)) {
      // atoi gives 0 for names that are not numbers, such as "self", and those are skipped.
      const int pid = std::atoi(entry->d_name);
      auto info = pid > 0 ? os_test::proc_info(pid) : std::nullopt;
      if (info && info->pgrp == child->pid() && pid != child->pid() && pid != tree[0] && alive(pid)) orphan = pid;
    }
    ::closedir(dir);
    return orphan != 0;
  }));
  os::kill_process_tree_and_reap(*child);
  EXPECT_FALSE(alive(tree[0]));
  EXPECT_FALSE(alive(orphan));
}

TEST(KillTree, AlreadyExitedChildReturnsAtOnce) {
  auto child = os::spawn(sh("exit 0"));
  ASSERT_TRUE(child);
  // A pidfd turns readable when its process ends, and polling it does not reap, so the child is
  // still a zombie when the kill comes.
  pollfd entry{child->pidfd(), POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 5000), 1);  // ended, not yet reaped
  auto start = steady_clock::now();
  os::kill_process_tree_and_reap(*child);
  EXPECT_LT(elapsed_ms(start), 100);
  // The child's own exit code is reported, not the kill that came after it.
  EXPECT_EQ(child->status()->code, 0);

  // Reaped already: nothing is signalled, nothing waited for.
  start = steady_clock::now();
  os::kill_process_tree_and_reap(*child);
  os::kill_child_process(*child);
  EXPECT_LT(elapsed_ms(start), 100);
  EXPECT_EQ(child->status()->code, 0);
}

TEST(KillChild, EndsTheChildOnly) {
  auto child = os::spawn(sh("sleep 300 & wait"));
  ASSERT_TRUE(child);
  std::vector<int> below;
  ASSERT_TRUE(eventually([&] {
    below = os_test::descendants(child->pid());
    return below.size() == 1;
  }));
  os::kill_child_process(*child);
  EXPECT_EQ(child->status()->signal, SIGKILL);
  // A kill of the tree would reach the real grandchild within this.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_TRUE(alive(below[0]));
  // The orphaned sleep would otherwise run on for minutes after the test.
  os_test::kill_stray(below[0]);
  EXPECT_TRUE(eventually([&] { return !alive(below[0]); }));
}

TEST(KillTreeById, ZeroAndForeignIdsAreLeftAlone) {
  // To kill() a pid of 0 means the caller's own process group, so passing it on would hit the test
  // run itself.
  os::kill_process_tree(0);
  auto child = os::spawn(sh("sleep 300 & wait"));
  ASSERT_TRUE(child);
  std::vector<int> below;
  ASSERT_TRUE(eventually([&] {
    below = os_test::descendants(child->pid());
    return below.size() == 1;
  }));
  // A grandchild is not our child: the id alone is not trusted.
  os::kill_process_tree(static_cast<std::uint32_t>(below[0]));
  // A kill, were there one, would reach the real processes within this.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_TRUE(alive(below[0]));
  EXPECT_TRUE(alive(child->pid()));
  // Through the handle the same grandchild is reached, so it survived above because the id was
  // refused.
  os::kill_process_tree_and_reap(*child);
  EXPECT_FALSE(alive(below[0]));
}

TEST(KillTreeById, EndsTheTreeWhileAnotherThreadWaits) {
  auto child = os::spawn(sh("sleep 300 & sleep 300 & wait"));
  ASSERT_TRUE(child);
  std::vector<int> tree;
  ASSERT_TRUE(eventually([&] {
    tree = os_test::descendants(child->pid());
    return tree.size() == 2;
  }));
  std::optional<os::ExitStatus> seen;
  std::thread waiter([&] {
    if (auto status = child->wait()) seen = *status;
  });
  // Lets the waiter thread block in its wait on the real child.
  std::this_thread::sleep_for(milliseconds(20));
  // The waiter must still receive the status, so this call may not reap the child itself.
  os::kill_process_tree(static_cast<std::uint32_t>(child->pid()));
  waiter.join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->signal, SIGKILL);
  // Polled, because after a kill by id the descendants may take a moment to vanish.
  for (int pid : tree) EXPECT_TRUE(eventually([&] { return !alive(pid); })) << pid;
}

TEST(RunWithDeadline, CompletesAndCaptures) {
  // %.0s prints nothing of its argument, so each of the 100000 numbers yields one 'a'; the newline
  // makes 100001 bytes. That is more than a pipe holds by default, so output has to be read while
  // the child runs.
  auto run = os::run_with_deadline(sh("printf 'a%.0s' $(seq 1 100000); echo; exit 4"), seconds(10));
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->status->code, 4);
  EXPECT_EQ(run->stdout_bytes.size(), 100001u);
}

TEST(RunWithDeadline, TimeOutKillsTheTree) {
  auto start = steady_clock::now();
  auto run = os::run_with_deadline(sleep_for("5"), milliseconds(200));
  // A timeout still yields a result, with timed_out set and the output captured so far.
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->status->signal, SIGKILL);
  EXPECT_GE(elapsed_ms(start), 200);
  EXPECT_LT(elapsed_ms(start), 2000);

  // A shell with two children: it prints the ids, the deadline ends all three.
  start = steady_clock::now();
  run = os::run_with_deadline(sh("echo $$; sleep 5 & echo $!; sleep 5 & echo $!; wait"), milliseconds(200));
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->timed_out);
  EXPECT_LT(elapsed_ms(start), 2000);
  std::istringstream ids(run->stdout_bytes);
  int pid, count = 0;
  while (ids >> pid) {
    ++count;
    EXPECT_FALSE(alive(pid)) << pid;
  }
  // Without the count, the loop would also pass on empty output.
  EXPECT_EQ(count, 3);
}

TEST(RunWithDeadline, OutputHeldOpenByAGrandchildEndsAtTheDeadline) {
  auto start = steady_clock::now();
  // The shell exits at once, but the sleep inherited its stdout and keeps the pipe open. So the
  // run both times out and reports code 0.
  auto run = os::run_with_deadline(sh("sleep 5 & echo $!"), milliseconds(300));
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->status->code, 0);  // the shell itself had finished
  EXPECT_LT(elapsed_ms(start), 2000);
  EXPECT_FALSE(alive(std::stoi(run->stdout_bytes)));
}

TEST(RunWithDeadline, ChildThatIgnoresItsInputDoesNotHurtUs) {
  // 1 MiB does not fit in a default pipe, so data is left to write when the child closes its
  // input. The resulting SIGPIPE or write error must not end the test process or fail the run.
  const std::string big(1 << 20, 'x');
  auto run = os::run_with_deadline(sh("exec 0<&-; echo closed"), seconds(5), big);
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->stdout_bytes, "closed\n");
}

TEST(Child, DroppingARunningChildKillsAndReapsIt) {
  int pid = 0;
  {
    // The handle goes out of scope while the sleep still has minutes to run. Its destructor must
    // both kill and wait; a kill alone would leave a zombie with an entry in /proc.
    auto child = os::spawn(sleep_for("300"));
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  EXPECT_FALSE(os_test::proc_info(pid).has_value());  // reaped, not a zombie
}

}  // namespace
