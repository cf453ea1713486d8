#pragma once
// Checks that need a process of their own: the running test program runs one
// of its disabled tests again in a child, with its environment changed
// (GLib and GIO read theirs once per process), or as a user without root's
// rights (uid and gid 65534 without groups, through setpriv, with its
// temporary folder in /tmp).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

inline constexpr unsigned kNobodyUid = 65534;

struct ChildRun {
  bool passed = false;  // the one test ran and passed
  std::string output;   // what it printed, for the failure message
};

struct ChildEnvironment {
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> removed;
};

// `test` is the full name, for example "Suite.DISABLED_AsAnotherUser".
ChildRun run_test_in_child(std::string_view test, const ChildEnvironment& environment = {});
ChildRun run_test_as_nobody(std::string_view test,
                            const std::vector<std::pair<std::string, std::string>>& variables = {});

// Every test that `filter` (a --gtest_filter value) selects, as that user,
// for suites that must pass without root's rights as well: passed when the
// program exits 0 having run at least one test.
ChildRun run_tests_as_nobody(std::string_view filter,
                             const std::vector<std::pair<std::string, std::string>>& variables = {});

}  // namespace test_support
