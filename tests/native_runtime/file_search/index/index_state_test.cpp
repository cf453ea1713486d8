/*
 * Checks the status the index shows to the outside: its JSON text, and the rule by which
 * `set_index_phase` turns a requested phase into the one shown. That rule depends on skipped
 * items, unavailable roots, remote roots still pending and whether ready was reached before.
 */
#include "native_runtime/file_search/index/index_state.h"

#include <gtest/gtest.h>

#include "payload/json.h"
#include "payload/write.h"

namespace native_runtime::file_search {
namespace {

std::string text_of(const IndexStatus& status) {
  std::string out;
  payload::write_value(out, serialize_index_status(status));
  return out;
}

TEST(IndexState, NewStateIsUnconfigured) {
  auto state = new_index_open_state();
  EXPECT_EQ(text_of(state->status),
            R"({"accelerated":false,"accelerationError":null,"error":null,"generation":0,"indexed":0,)"
            R"("phase":"unconfigured","roots":[],"skipped":0,"unavailable":[]})");
  EXPECT_EQ(state->lanes[0].epoch.load(), 0u);
  EXPECT_EQ(state->cache.generation(), 0u);
}

TEST(IndexState, StatusWritesEveryKey) {
  // The fields are filled by position, while the JSON has its keys in alphabetical order. The
  // three bytes after "/a" are U+FFFD in UTF-8 and come out unescaped.
  IndexStatus status{"partial", 3, 2, {"/srv", "/a\xEF\xBF\xBD"}, {"/net"}, "file-search:worker", 9, true, "x"};
  EXPECT_EQ(text_of(status),
            R"({"accelerated":true,"accelerationError":"x","error":"file-search:worker","generation":9,)"
            R"("indexed":3,"phase":"partial","roots":["/srv","/a�"],"skipped":2,"unavailable":["/net"]})");
}

TEST(SetIndexPhase, Table) {
  struct Case {
    std::string_view requested;
    std::uint64_t skipped;
    bool unavailable;
    std::uint64_t pending;
    bool reached;
    std::string_view phase;
    bool reached_after;
  };
  // Pending remote roots hold "ready" back at "indexing" until it has been reached once; after
  // that they no longer matter. Skipped items or unavailable roots turn ready into "partial",
  // which also counts as reached. Other texts pass through unchanged, and "Ready" shows that case
  // matters.
  const std::vector<Case> cases{
      {"ready", 3, false, 0, false, "partial", true},    {"ready", 0, true, 0, false, "partial", true},
      {"ready", 0, false, 0, false, "ready", true},      {"ready", 0, false, 1, false, "indexing", false},
      {"ready", 0, false, 1, true, "ready", true},       {"indexing", 0, false, 0, false, "indexing", false},
      {"indexing", 0, false, 0, true, "ready", true},    {"indexing", 1, false, 1, true, "partial", true},
      {"stopped", 0, false, 0, true, "stopped", true},   {"Ready", 0, false, 0, false, "Ready", false},
  };
  for (const auto& c : cases) {
    // A new state for each row, because `ready_reached` stays set once it is true.
    IndexState state;
    state.status.skipped = c.skipped;
    if (c.unavailable) state.status.unavailable = {"/net"};
    state.pending_remote_roots = c.pending;
    state.ready_reached = c.reached;
    set_index_phase(state, c.requested);
    EXPECT_EQ(state.status.phase, c.phase) << c.requested << " " << c.skipped << c.unavailable << c.pending << c.reached;
    EXPECT_EQ(state.ready_reached.load(), c.reached_after) << c.requested;
  }
}

TEST(SetIndexPhase, ReadyWaitsForRemoteRootsOnceAndThenHolds) {
  IndexState state;
  cache_upsert(state.cache, make_index_entry("/r/a", 1, 1, 1, true).value());
  state.pending_remote_roots = 1;
  set_index_phase(state, "ready");
  EXPECT_EQ(state.status.phase, "indexing");
  state.pending_remote_roots = 0;
  set_index_phase(state, "ready");
  EXPECT_EQ(state.status.phase, "ready");
  cache_upsert(state.cache, make_index_entry("/r/b", 1, 1, 2, true).value());
  // The phase holds at ready, but the call still copies the cache's figures into the status: two
  // entries after two upserts give `indexed` 2 and `generation` 2.
  set_index_phase(state, "indexing");
  EXPECT_EQ(state.status.phase, "ready");
  EXPECT_EQ(state.status.indexed, 2u);
  EXPECT_EQ(state.status.generation, 2u);
}

}  // namespace
}  // namespace native_runtime::file_search
