/*
 * Starts the running test binary again as a child with a gtest filter and judges it by both exit
 * status and printed summary. The public functions differ only in the launcher put before the
 * binary, the environment, and whether one test or a whole filter is expected.
 */
#include "support/rerun.h"

#include <unistd.h>

#include <chrono>

#include "os/process.h"

namespace test_support {
namespace {

ChildRun run(std::vector<std::string> launcher, std::string_view test, const ChildEnvironment& environment,
             bool one_test = true) {
  // readlink adds no terminator; the zeroed buffer and the byte held back provide it.
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return {false, "cannot find the test program"};
  os::SpawnOptions options;
  std::vector<std::string> words = std::move(launcher);
  words.insert(words.end(), {self, "--gtest_filter=" + std::string(test)});
  // One test is named on purpose, disabled ones included; a whole filter runs what is enabled.
  if (one_test) words.push_back("--gtest_also_run_disabled_tests");
  // The first word is the program: setpriv when a launcher is given, which then executes the test
  // binary, otherwise the binary itself.
  options.program = words.front();
  options.args.assign(words.begin() + 1, words.end());
  options.env_set = environment.set;
  options.env_remove = environment.removed;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_to_stdout = true;
  auto ran = os::run_with_deadline(options, std::chrono::seconds(60));
  if (!ran) return {false, ran.error()};
  // gtest exits with 0 even when the filter matches nothing or the test is skipped, so the summary
  // must agree: "1 test" for a single test, any count but "0 tests" for a filter.
  const bool passed = ran->status && ran->status->success() &&
                      ran->stdout_bytes.find(one_test ? "[  PASSED  ] 1 test" : "[  PASSED  ] ") != std::string::npos &&
                      (one_test || ran->stdout_bytes.find("[  PASSED  ] 0 tests") == std::string::npos);
  return {passed, ran->stdout_bytes};
}

// Changing ids and clearing groups needs privileges; without them setpriv fails and the run counts
// as not passed.
std::vector<std::string> as_nobody() {
  const std::string id = std::to_string(kNobodyUid);
  return {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

ChildEnvironment nobody_environment(const std::vector<std::pair<std::string, std::string>>& variables) {
  ChildEnvironment environment;
  environment.set = {{"TMPDIR", "/tmp"}};
  environment.set.insert(environment.set.end(), variables.begin(), variables.end());
  return environment;
}

}  // namespace

ChildRun run_test_in_child(std::string_view test, const ChildEnvironment& environment) {
  return run({}, test, environment);
}

ChildRun run_test_as_nobody(std::string_view test, const std::vector<std::pair<std::string, std::string>>& variables) {
  return run(as_nobody(), test, nobody_environment(variables));
}

ChildRun run_tests_as_nobody(std::string_view filter, const std::vector<std::pair<std::string, std::string>>& variables) {
  return run(as_nobody(), filter, nobody_environment(variables), false);
}

}  // namespace test_support
