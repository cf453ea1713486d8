#include "support/rerun.h"

#include <unistd.h>

#include <chrono>

#include "os/process.h"

namespace test_support {
namespace {

ChildRun run(std::vector<std::string> launcher, std::string_view test, const ChildEnvironment& environment) {
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return {false, "cannot find the test program"};
  os::SpawnOptions options;
  std::vector<std::string> words = std::move(launcher);
  words.insert(words.end(), {self, "--gtest_filter=" + std::string(test), "--gtest_also_run_disabled_tests"});
  options.program = words.front();
  options.args.assign(words.begin() + 1, words.end());
  options.env_set = environment.set;
  options.env_remove = environment.removed;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_to_stdout = true;
  auto ran = os::run_with_deadline(options, std::chrono::seconds(60));
  if (!ran) return {false, ran.error()};
  const bool passed = ran->status && ran->status->success() &&
                      ran->stdout_bytes.find("[  PASSED  ] 1 test") != std::string::npos;
  return {passed, ran->stdout_bytes};
}

}  // namespace

ChildRun run_test_in_child(std::string_view test, const ChildEnvironment& environment) {
  return run({}, test, environment);
}

ChildRun run_test_as_nobody(std::string_view test, const std::vector<std::pair<std::string, std::string>>& variables) {
  const std::string id = std::to_string(kNobodyUid);
  ChildEnvironment environment;
  environment.set = {{"TMPDIR", "/tmp"}};
  environment.set.insert(environment.set.end(), variables.begin(), variables.end());
  return run({"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"}, test, environment);
}

}  // namespace test_support
