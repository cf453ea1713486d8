// The JSON of "convert-progress" and of the batch result: keys in declared
// order, integers as integers, the two sizes only when set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_runtime/core/conversion/convert_progress.h"

namespace {

using namespace native_runtime::core::conversion;

// Calls the two serializers and the emit helper directly and compares whole JSON strings, so key
// order, number format and omitted keys are pinned together. No window is involved: the last test
// passes a lambda as the emitter and records the event name and payload it is handed.
TEST(ConvertProgress, PayloadKeysInOrder) {
  EXPECT_EQ(serialize_convert_progress({"a.png", 1, 3, 0.0, "converting"}),
            R"({"file_name":"a.png","current":1,"total":3,"progress":0.0,"status":"converting"})");
  EXPECT_EQ(serialize_convert_progress({"b.mp3", 2, 3, 0.25, "converting"}),
            R"({"file_name":"b.mp3","current":2,"total":3,"progress":0.25,"status":"converting"})");
}

TEST(ConvertProgress, ResultLeavesOutAbsentSizes) {
  ImageBatchResult conversion{1, 2, "/out", {"x"}, std::nullopt, std::nullopt};
  EXPECT_EQ(serialize_image_batch_result(conversion),
            R"({"success_count":1,"fail_count":2,"output_dir":"/out","errors":["x"]})");
  // Zero is a set value: optional sizes holding 0 are still written, while nullopt in the case
  // above drops both keys.
  ImageBatchResult compression{0, 0, "/out", {}, 0, 0};
  EXPECT_EQ(serialize_image_batch_result(compression),
            R"({"success_count":0,"fail_count":0,"output_dir":"/out","errors":[],"original_size":0,"compressed_size":0})");
}

TEST(ConvertProgress, EmitsToEveryWindowAndIgnoresAFailedEmit) {
  std::vector<std::string> seen;
  const EmitEvent emit = [&](std::string_view event, std::string_view payload) -> base::Status {
    seen.push_back(std::string(event) + " " + std::string(payload));
    // The call is recorded before the failure is returned, so a count of one below shows that the
    // helper neither retries nor gives up early.
    return base::fail("shutting down");
  };
  emit_convert_progress(emit, {"a.png", 1, 1, 1.0, "done"});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], R"(convert-progress {"file_name":"a.png","current":1,"total":1,"progress":1.0,"status":"done"})");
}

}  // namespace
