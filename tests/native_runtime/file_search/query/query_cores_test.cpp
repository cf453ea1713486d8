// A process pinned to two cores runs a large split query: the pools that
// follow the cores hold two threads, whatever the machine has.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace {

std::map<std::string, int> run_pinned_pass() {
  std::map<std::string, int> out;
  FILE* pipe = ::popen(PLOVARIX_PINNED_PASS_EXE, "r");
  if (pipe == nullptr) return out;
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  out["exit"] = ::pclose(pipe);
  std::istringstream lines(text);
  std::string name;
  int count = 0;
  while (lines >> name >> count) out[name] = count;
  return out;
}

TEST(PinnedProcess, SizesItsPoolsByTheCoresItMayUse) {
  auto got = run_pinned_pass();
  ASSERT_EQ(got["exit"], 0);
  const int pinned = got["pinned"];
  ASSERT_GE(pinned, 1);
  EXPECT_EQ(got["cores"], pinned);
  EXPECT_EQ(got["batch"], pinned);
  // Never fewer than two workers and the timer; one chunk of the query on
  // the calling thread and the others on blocking threads. The kernel
  // refuses the blocking threads' name as too long, so they keep the
  // program's, as the main thread does.
  EXPECT_EQ(got["thread:runtime-worker"], 2);
  EXPECT_EQ(got["thread:runtime-timer"], 1);
  EXPECT_EQ(got["thread:file-search-pin"], 1 + (pinned - 1));
  // No pool of the machine's size anywhere.
  int threads = 0;
  for (const auto& [name, count] : got)
    if (name.starts_with("thread:")) threads += count;
  EXPECT_EQ(threads, 2 + 1 + 1 + (pinned - 1));
}

}  // namespace
