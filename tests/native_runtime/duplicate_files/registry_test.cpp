/*
 * Checks the registry that keeps scan states by id: which ids it accepts, how many scans may be
 * live, when an entry lapses, and what callers get after a cancel, an expiry or a broken lock. A
 * test registers an id, then moves the clock or changes the returned state and asks the registry
 * again by id. Caller and registry share that state, so a change made on one side shows on the
 * other. Time comes from a manual clock, so half an hour passes without waiting. The last test
 * stands apart and pins the JSON form of the progress and group records.
 */
#include "native_runtime/duplicate_files/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "payload/write.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

namespace native_runtime::duplicate_files {
namespace {

// The clock is declared before env because env's options hold a pointer to it; advancing it
// afterwards moves the time the registry sees.
struct ClockedEnv {
  test_support::TempHome home{"duplicate-registry"};
  test_support::ManualClock clock;
  os::SystemEnv env{[this] {
    auto options = home.env_options();
    options.clock = &clock;
    return options;
  }()};
};

// Pads to 16 characters, the shortest length the registry accepts: 1 gives "scan-1" followed by
// ten x. Different numbers give different ids.
std::string id_of(int n) {
  std::string id = "scan-" + std::to_string(n);
  id.resize(16, 'x');
  return id;
}

template <class T>
std::string error_of(const base::Result<T>& result) {
  return result ? std::string("passes") : result.error();
}

TEST(DuplicateScanRegistry, ScanIdForm) {
  ClockedEnv h;
  DuplicateScanRegistry registry;
  // 15 and 81 characters lie just outside the allowed lengths. The next two are exactly 16 long,
  // so only the underscore or the space can be what is refused.
  for (const std::string id : {std::string(15, 'a'), std::string(81, 'a'), std::string("a_b") + std::string(13, 'c'),
                               std::string("a b") + std::string(13, 'c'), std::string()})
    EXPECT_EQ(error_of(registry.register_scan(h.env, id)), kInvalidScanSession) << id;
  // 16 and 80 are the limits themselves, and both pass; the third id mixes digits, a hyphen and
  // letters of both cases.
  EXPECT_TRUE(registry.register_scan(h.env, std::string(16, 'a')));
  EXPECT_TRUE(registry.register_scan(h.env, std::string(80, 'B')));
  EXPECT_TRUE(registry.register_scan(h.env, "0123456789-abcdefXYZ"));
}

TEST(DuplicateScanRegistry, AnIdServesOneScan) {
  ClockedEnv h;
  DuplicateScanRegistry registry;
  ASSERT_TRUE(registry.register_scan(h.env, id_of(1)));
  EXPECT_EQ(error_of(registry.register_scan(h.env, id_of(1))), kScanIdUsed);
  // Cancelled before it was registered: a placeholder holds the id.
  registry.cancel_scan(h.env, id_of(2));
  EXPECT_EQ(error_of(registry.register_scan(h.env, id_of(2))), kScanIdUsed);
  // The placeholder can be read like a scan that hasn't begun, with an empty stage, but it can't
  // be used for a cleanup.
  auto progress = registry.read_progress(id_of(2));
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->stage, "");
  EXPECT_EQ(error_of(registry.find_cleanup_scan(id_of(2))), "cleanup-scan-cancelled");
  // A wrong form does nothing.
  registry.cancel_scan(h.env, "short");
  // The first scan and the placeholder; the malformed id added no entry.
  EXPECT_EQ(registry.size_for_testing(), 2u);
}

TEST(DuplicateScanRegistry, ThirtyTwoLiveScans) {
  ClockedEnv h;
  DuplicateScanRegistry registry;
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(registry.register_scan(h.env, id_of(i)));
  // Ids 0 to 31 fill the limit, so the thirty-third scan is refused until one of them is
  // cancelled.
  EXPECT_EQ(error_of(registry.register_scan(h.env, id_of(32))), kTooManyScans);
  // A cancelled scan no longer counts as live, which frees a place for the id that was just
  // refused.
  registry.cancel_scan(h.env, id_of(5));
  EXPECT_TRUE(registry.register_scan(h.env, id_of(32)));
}

TEST(DuplicateScanRegistry, EntriesLapseAt1800Seconds) {
  ClockedEnv h;
  DuplicateScanRegistry registry;
  auto state = registry.register_scan(h.env, id_of(1));
  ASSERT_TRUE(state);
  // One millisecond short of 1800 seconds, the last moment at which the entry still answers.
  h.clock.advance(std::chrono::milliseconds(1'799'999));
  EXPECT_TRUE(registry.read_progress(id_of(1)));
  EXPECT_TRUE(registry.find_cleanup_scan(id_of(1)));
  // The two lookups just before this didn't extend the entry's life: age runs from registration,
  // not from the last use.
  h.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(error_of(registry.read_progress(id_of(1))), kScanExpired);
  EXPECT_EQ(error_of(registry.find_cleanup_scan(id_of(1))), "cleanup-scan-cancelled");
  // Lapsed but still stored, as lookups refuse an old entry without removing it.
  EXPECT_EQ(registry.size_for_testing(), 1u);
  // Purged at the next registration, after which the id is free again.
  ASSERT_TRUE(registry.register_scan(h.env, id_of(2)));
  // Still one, now the new scan: the old entry went as this one came in.
  EXPECT_EQ(registry.size_for_testing(), 1u);
  EXPECT_TRUE(registry.register_scan(h.env, id_of(1)));
  // The scan that still holds its state finds its session too old.
  EXPECT_EQ(error_of(core::scan_sessions::check_scan_session(*(*state)->session)), "cleanup-scan-cancelled");
}

TEST(DuplicateScanRegistry, ProgressElapsedUntilDone) {
  ClockedEnv h;
  DuplicateScanRegistry registry;
  auto state = registry.register_scan(h.env, id_of(1));
  ASSERT_TRUE(state);
  h.clock.advance(std::chrono::milliseconds(1500));
  // While the scan is running, the elapsed time is worked out from the clock at each read.
  EXPECT_EQ(registry.read_progress(id_of(1))->elapsed_ms, 1500u);
  h.clock.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(registry.read_progress(id_of(1))->elapsed_ms, 2500u);
  (*state)->update_progress([](DuplicateScanProgress& p) {
    p.stage = "done";
    // Set apart from the 2500 read before, so the later check can tell the stored figure from a
    // count that kept running, which would give 3500.
    p.elapsed_ms = 2400;
  });
  h.clock.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(registry.read_progress(id_of(1))->elapsed_ms, 2400u);
  // A recycle run counts from its own start until it ends.
  (*state)->cleanup_start_ms = h.clock.now_millis();
  (*state)->update_progress([](DuplicateScanProgress& p) { p.cleanup_stage = "recycling"; });
  h.clock.advance(std::chrono::milliseconds(700));
  EXPECT_EQ(registry.read_progress(id_of(1))->cleanup_elapsed_ms, 700u);
  (*state)->update_progress([](DuplicateScanProgress& p) {
    p.cleanup_stage = "done";
    // Same idea for the cleanup: 650 is stored, while a count still running would read 1400 after
    // the next step.
    p.cleanup_elapsed_ms = 650;
  });
  h.clock.advance(std::chrono::milliseconds(700));
  EXPECT_EQ(registry.read_progress(id_of(1))->cleanup_elapsed_ms, 650u);
}

TEST(DuplicateScanRegistry, CancelEmptiesTheGroups) {
  ClockedEnv h;
  DuplicateScanRegistry registry;
  auto state = registry.register_scan(h.env, id_of(1));
  ASSERT_TRUE(state);
  (*state)->groups.push_back(DuplicateGroup{"group-0", {}});
  // The caller's own pointer sees the groups vanish, so a holder of the state can't go on working
  // from the old list.
  registry.cancel_scan(h.env, id_of(1));
  EXPECT_TRUE((*state)->groups.empty());
  EXPECT_TRUE((*state)->session->cancelled());
  EXPECT_EQ(error_of(registry.find_cleanup_scan(id_of(1))), "cleanup-scan-cancelled");
}

TEST(DuplicateScanRegistry, BrokenLock) {
  ClockedEnv h;
  DuplicateScanRegistry registry;
  ASSERT_TRUE(registry.register_scan(h.env, id_of(1)));
  // From here each call that returns a result must give the unavailable error, even for the id
  // registered while the lock still worked.
  registry.break_lock_for_testing();
  EXPECT_EQ(error_of(registry.register_scan(h.env, id_of(2))), kScanStateUnavailable);
  EXPECT_EQ(error_of(registry.read_progress(id_of(1))), kScanStateUnavailable);
  EXPECT_EQ(error_of(registry.find_cleanup_scan(id_of(1))), kScanStateUnavailable);
  registry.cancel_scan(h.env, id_of(1));  // does nothing, reports nothing
}

TEST(DuplicateRecords, JsonKeysInThePagesOrder) {
  DuplicateScanProgress progress;
  progress.stage = "done";
  // Given out of order on purpose: the JSON lists the stages sorted by name, comparing first and
  // walking last.
  progress.stage_ms = {{"walking", 4}, {"comparing", 1}, {"sampling", 2}, {"hashing", 3}};
  EXPECT_EQ(payload::to_json(progress),
            R"({"stage":"done","scanned_files":0,"skipped":0,"checked_files":0,"candidate_files":0,"read_bytes":0,)"
            R"("truncated":false,"limit_reason":"","filtered_files":0,"visited_entries":0,"elapsed_ms":0,)"
            R"("stage_ms":{"comparing":1,"hashing":3,"sampling":2,"walking":4},"cleanup_stage":"","cleanup_total":0,)"
            R"("cleanup_verified":0,"cleanup_completed":0,"cleanup_succeeded":0,"cleanup_failed":0,"cleanup_bytes":0,)"
            R"("cleanup_current":"","cleanup_elapsed_ms":0})");
  // One file with a modification time and one without; the missing time is written as null and its
  // key stays in place.
  DuplicateGroup group{"group-0", {{"/a/x.pdf", "x.pdf", 3, 1700000000}, {"/b/x.pdf", "x.pdf", 3, std::nullopt}}};
  EXPECT_EQ(payload::to_json(group),
            R"({"id":"group-0","files":[{"path":"/a/x.pdf","name":"x.pdf","size_bytes":3,"modified_at":1700000000},)"
            R"({"path":"/b/x.pdf","name":"x.pdf","size_bytes":3,"modified_at":null}]})");
}

}  // namespace
}  // namespace native_runtime::duplicate_files
