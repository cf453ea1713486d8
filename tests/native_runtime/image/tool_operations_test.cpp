// The tool-operation registry and its progress payload: which ids it takes,
// what a duplicate or a cancel does to the running entry, and a lock left
// unusable by a failed holder.
#include "native_runtime/image/tool_operations.h"

#include "base/runtime.h"
#include "native_runtime/image/tool_operation_job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace native_runtime::image;

// Puts the free function and the registry through the same table, so the two cannot drift apart on
// which ids they take. The length limit is held from both sides: 128 characters pass, 129 fail.
TEST(ToolOperationIds, AcceptsOnlyShortAsciiWords) {
  struct Row {
    std::string id;
    bool valid;
  };
  // The last row passes its length by hand. Without the 3, the string would end at the zero byte
  // and become "a", which is a valid id.
  const std::vector<Row> rows = {
      {"a", true},
      {"Mixed-Case_09", true},
      {std::string(128, 'z'), true},
      {"", false},
      {std::string(129, 'z'), false},
      {"a.b", false},
      {"a b", false},
      {"\xC3\xA9", false},
      {"caf\xC3\xA9", false},
      {std::string("a\0b", 3), false},
  };
  // One registry serves all rows and nothing is unregistered, so a valid id may stand in the table
  // only once; a repeat would come back as a duplicate.
  ToolOperationRegistry registry;
  for (const auto& row : rows) {
    EXPECT_EQ(is_valid_operation_id(row.id), row.valid) << row.id;
    auto registered = registry.register_operation(row.id);
    EXPECT_EQ(registered.has_value(), row.valid) << row.id;
    if (!row.valid) {
      EXPECT_EQ(registered.error(), "tool-operation:invalid-id");
      EXPECT_EQ(registry.cancel(row.id).error(), "tool-operation:invalid-id");
    }
  }
}

TEST(ToolOperationRegistry, DuplicateLeavesTheRunningEntryCancellable) {
  ToolOperationRegistry registry;
  auto first = registry.register_operation("job-1");
  ASSERT_TRUE(first);
  EXPECT_EQ(registry.register_operation("job-1").error(), "tool-operation:duplicate-id");
  ASSERT_TRUE(registry.cancel("job-1"));
  // The flag is read through the handle of the first registration. Had the refused duplicate put
  // in a flag of its own, the cancel would have raised that one and this would read false.
  EXPECT_TRUE((*first)->load());
  // Cancelling again succeeds again; the entry stays until unregistered.
  EXPECT_TRUE(registry.cancel("job-1"));
  registry.unregister_operation("job-1");
  registry.unregister_operation("job-1");
  EXPECT_EQ(registry.cancel("job-1").error(), "tool-operation:not-found");
  // A new run under the same id gets a fresh flag; the old one stays raised.
  auto second = registry.register_operation("job-1");
  ASSERT_TRUE(second);
  EXPECT_FALSE((*second)->load());
  EXPECT_TRUE((*first)->load());
  EXPECT_EQ(registry.cancel("idle").error(), "tool-operation:not-found");
}

TEST(ToolOperationRegistry, ALockLeftByAFailedHolderStaysUnusable) {
  bool fail_next = false;
  // The hook captures fail_next by reference, so the test can make it throw for one call and
  // behave again for the next. The variable is declared first and so outlives the registry that
  // holds the hook.
  ToolOperationRegistry registry(ToolOperationRegistry::Options{[&] {
    if (fail_next) throw std::runtime_error("holder failed");
  }});
  ASSERT_TRUE(registry.register_operation("kept"));
  fail_next = true;
  EXPECT_EQ(registry.register_operation("other").error(), "tool-operation:lock");
  fail_next = false;
  // The hook no longer throws here, so this error comes from the registry remembering the earlier
  // failure.
  EXPECT_EQ(registry.register_operation("other").error(), "tool-operation:lock");
  // With the lock unusable, cancel reports not-found even for an id that was registered, while
  // registering reports the lock itself.
  EXPECT_EQ(registry.cancel("kept").error(), "tool-operation:not-found");
  registry.unregister_operation("kept");  // never fails
  // The process's own registry is untouched by this one.
  auto global = register_tool_operation("kept");
  ASSERT_TRUE(global);
  unregister_tool_operation("kept");
}

TEST(ToolOperationJob, RegistersRunsAndAlwaysUnregisters) {
  base::Runtime runtime(1, 2);
  auto done = run_tool_operation<int>(runtime, "job-ok", "x:worker-failed", [](CancelFlag flag) -> base::Result<int> {
    // Running: the id is taken and cancellable.
    EXPECT_EQ(register_tool_operation("job-ok").error(), "tool-operation:duplicate-id");
    EXPECT_TRUE(cancel_tool_operation("job-ok"));
    // The cancel above went by id; returning 1 shows that it raised the very flag handed to the
    // worker.
    return flag->load() ? 1 : 0;
  });
  EXPECT_EQ(done, 1);
  EXPECT_EQ(cancel_tool_operation("job-ok").error(), "tool-operation:not-found");

  // An exception in the worker does not leave run_tool_operation: it becomes the error text passed
  // in by the caller, and the id is still released.
  auto thrown = run_tool_operation<int>(runtime, "job-throws", "x:worker-failed",
                                        [](CancelFlag) -> base::Result<int> { throw std::runtime_error("boom"); });
  EXPECT_EQ(thrown.error(), "x:worker-failed");
  EXPECT_EQ(cancel_tool_operation("job-throws").error(), "tool-operation:not-found");

  // The space makes the id invalid, so the call must fail before the worker starts; the body
  // reports a failure if it ever runs.
  auto refused = run_tool_operation<int>(runtime, "bad id", "x:worker-failed", [](CancelFlag) -> base::Result<int> {
    ADD_FAILURE() << "ran";
    return 0;
  });
  EXPECT_EQ(refused.error(), "tool-operation:invalid-id");
}

TEST(ToolOperationProgress, WritesKeysInOrderWithTheShortestPercent) {
  EXPECT_EQ(tool_operation_progress_to_json({"op", "encrypt", 100.0 / 3.0, 1, 3}),
            R"({"operation_id":"op","phase":"encrypt","percent":33.333333333333336,"processed_bytes":1,)"
            R"("total_bytes":3})");
  EXPECT_EQ(tool_operation_progress_to_json({"op", "hash", 100.0, 0, 0}),
            R"({"operation_id":"op","phase":"hash","percent":100,"processed_bytes":0,"total_bytes":0})");
  // JSON has no way to write NaN or infinity, so such a percent becomes null and the payload can
  // still be parsed.
  EXPECT_EQ(tool_operation_progress_to_json({"op", "x", std::numeric_limits<double>::quiet_NaN(), 0, 0}),
            R"({"operation_id":"op","phase":"x","percent":null,"processed_bytes":0,"total_bytes":0})");
  // The shortest text that reads back as the same value, whole or not.
  const std::vector<std::pair<double, std::string>> percents = {
      {0.0, "0"}, {96.0, "96"}, {12.5, "12.5"}, {99.99990463265931, "99.99990463265931"}, {1e-7, "1e-07"},
      {std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& [percent, text] : percents) {
    EXPECT_EQ(tool_operation_progress_to_json({"id", "p", percent, 0, 0}),
              R"({"operation_id":"id","phase":"p","percent":)" + text + R"(,"processed_bytes":0,"total_bytes":0})");
  }
}

TEST(ToolOperationProgress, EmitsOnlyWithBothAnEmitterAndAnId) {
  std::vector<std::string> seen;
  auto emit = [&](std::string_view event, std::string_view payload) -> base::Status {
    seen.push_back(std::string(event) + " " + std::string(payload));
    return base::fail("no window");  // ignored
  };
  emit_tool_operation_progress({emit, std::nullopt}, "analyze", 1, 1, 1);
  emit_tool_operation_progress({nullptr, "op"}, "analyze", 1, 1, 1);
  emit_tool_operation_progress({emit, "op"}, "replace", 50, 5, 10);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], R"(tool-operation-progress {"operation_id":"op","phase":"replace","percent":50,)"
                     R"("processed_bytes":5,"total_bytes":10})");
}

}  // namespace
