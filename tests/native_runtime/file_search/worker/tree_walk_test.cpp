// The scan's walk in this process: its limits and its clock, which a test
// can make jump.
#include "native_runtime/file_search/worker/tree_walk.h"

#include <gtest/gtest.h>

#include <atomic>

#include "os/system_env.h"
#include "worker_support.h"

namespace native_runtime::file_search {
namespace {

using test::OpenFolder;
using test::write_text;

// A monotonic clock that moves on by `step` each time it is read.
class SteppingClock final : public os::Clock {
 public:
  explicit SteppingClock(std::uint64_t step) : step_(step) {}
  std::uint64_t unix_time_nanos() const override { return 0; }
  std::uint64_t monotonic_millis() const override { return now_.fetch_add(step_); }
  void sleep_for(std::chrono::milliseconds) override {}
  void schedule_after(std::chrono::milliseconds, std::function<void()>) override {}

 private:
  std::uint64_t step_;
  mutable std::atomic<std::uint64_t> now_{1000};
};

struct Walk {
  base::Result<std::uint64_t> skipped = 0;
  std::vector<std::vector<Row>> messages;
  std::size_t rows() const {
    std::size_t n = 0;
    for (const auto& m : messages) n += m.size();
    return n;
  }
};

Walk walk(const std::string& root, const WalkLimits& limits, std::uint64_t clock_step = 0,
          const ScopePolicy& policy = {}) {
  SteppingClock clock(clock_step);
  os::SystemEnv env(os::SystemEnv::Options{.clock = &clock});
  Walk result;
  result.skipped = walk_tree(
      env, root, policy,
      [&](std::vector<Row> rows) -> base::Status {
        result.messages.push_back(std::move(rows));
        return {};
      },
      limits);
  return result;
}

TEST(TreeWalk, BatchesHold128RowsAtMost) {
  const OpenFolder folder;
  for (int i = 0; i < 300; ++i) write_text(folder.path() / ("f" + std::to_string(i)), "");
  const auto result = walk(folder.path().string(), {});
  EXPECT_EQ(result.skipped.value(), 0u);
  ASSERT_EQ(result.messages.size(), 3u);
  EXPECT_EQ(result.messages[0].size(), 128u);
  EXPECT_EQ(result.messages[1].size(), 128u);
  EXPECT_EQ(result.messages[2].size(), 44u);
}

TEST(TreeWalk, TheSizeEstimateSendsBatchesOfLongPathsEarly) {
  const OpenFolder folder;
  const std::string name(250, 'n');
  for (int i = 0; i < 20; ++i) write_text(folder.path() / (name + std::to_string(i)), "");
  WalkLimits limits;
  limits.batch_estimate_bytes = 4 * 2 * (folder.path().string().size() + 252) * 3;  // about three rows
  const auto result = walk(folder.path().string(), limits);
  EXPECT_EQ(result.rows(), 20u);
  for (const auto& message : result.messages) EXPECT_LE(message.size(), 4u);
}

TEST(TreeWalk, LimitsOnEntriesStackAndPathBytesCountAsSkipped) {
  const OpenFolder folder;
  for (int i = 0; i < 5; ++i) write_text(folder.path() / "one" / ("f" + std::to_string(i)), "");
  write_text(folder.path() / "two" / "g", "");
  const std::string root = folder.path().string();

  WalkLimits entries;
  entries.max_entries = 4;  // "one", "two", then two files of one of them
  const auto by_entries = walk(root, entries);
  EXPECT_EQ(by_entries.skipped.value(), 1u);
  EXPECT_LE(by_entries.rows(), 2u);

  WalkLimits stack;
  stack.max_stacked_folders = 1;  // the second subfolder does not fit
  const auto by_stack = walk(root, stack);
  EXPECT_EQ(by_stack.skipped.value(), 1u);
  EXPECT_TRUE(by_stack.rows() == 5u || by_stack.rows() == 1u);

  WalkLimits budget;
  budget.max_pending_path_bytes = 2 * (root.size() + 4) + 2 * (root.size() + 4) - 1;  // room for one of the two
  const auto by_budget = walk(root, budget);
  EXPECT_EQ(by_budget.skipped.value(), 1u);
}

TEST(TreeWalk, AQuietWalkSendsAnEmptyMessageOnceMoreThan250msHavePassed) {
  const OpenFolder folder;
  std::filesystem::create_directories(folder.path() / "empty");
  // Each reading of the clock is 300 ms later: the walk says it is alive
  // before it lists each folder, with nothing to send.
  const auto slow = walk(folder.path().string(), {}, 300);
  ASSERT_FALSE(slow.messages.empty());
  for (const auto& message : slow.messages) EXPECT_TRUE(message.empty());
  // A clock that does not move sends nothing for a tree without files.
  EXPECT_TRUE(walk(folder.path().string(), {}, 0).messages.empty());
}

TEST(TreeWalk, AFailedWriteEndsTheWalk) {
  const OpenFolder folder;
  for (int i = 0; i < 200; ++i) write_text(folder.path() / ("f" + std::to_string(i)), "");
  os::SystemEnv env;
  int writes = 0;
  const auto result = walk_tree(env, folder.path().string(), {}, [&](std::vector<Row>) -> base::Status {
    ++writes;
    return base::fail("file-search:service-disconnected");
  });
  EXPECT_EQ(result.error(), "file-search:service-disconnected");
  EXPECT_EQ(writes, 1);
}

TEST(TreeWalk, NamesThePathDecoderRefusesArePassedOver) {
  const OpenFolder folder;
  write_text(folder.path() / "line\nbreak.txt", "");
  write_text(folder.path() / "tab\tfolder" / "inside.txt", "");
  write_text(folder.path() / "plain.txt", "");
  const auto result = walk(folder.path().string(), {});
  EXPECT_EQ(result.skipped.value(), 2u);
  EXPECT_EQ(result.rows(), 1u);
}

}  // namespace
}  // namespace native_runtime::file_search
