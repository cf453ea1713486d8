/*
 * Checks the table that hands out scan sessions by id: which ids it takes, that an id serves once,
 * how many may be open, and when they expire. The tests share a fixture whose clock moves only
 * when told to, so half an hour passes without waiting. Opening and cancelling also sweep expired
 * entries, while checking only looks, which is why the order of calls matters in the expiry test.
 */
#include "native_runtime/system/cleanup_sessions/scan_session_table.h"

#include <gtest/gtest.h>

#include "support/manual_clock.h"
#include "support/temp_home.h"

namespace {

using namespace native_runtime::system::cleanup_sessions;
namespace sessions = native_runtime::core::scan_sessions;

class Table : public ::testing::Test {
 protected:
  // The environment keeps a pointer to the clock and is built from the temporary home. Members are
  // initialised in the order they are declared, so both have to stay declared above it.
  Table() : env_([this] {
              auto options = home_.env_options();
              options.clock = &clock_;
              return options;
            }()) {}
  // Adding 100000 keeps the number at six digits, so every id is 17 characters long, just over the
  // minimum of 16.
  std::string id(int n) const { return "session-id-" + std::to_string(100000 + n); }

  test_support::TempHome home_{"session-table"};
  test_support::ManualClock clock_;
  os::SystemEnv env_;
  ScanSessionTable table_;
};

TEST_F(Table, ScanIds) {
  EXPECT_TRUE(table_.open(env_, std::string(16, 'a')));
  EXPECT_TRUE(table_.open(env_, std::string(80, 'Z')));
  EXPECT_TRUE(table_.open(env_, "abc-DEF-0123456789"));
  // Apart from the two wrong lengths and the empty text, each entry is 17 bytes long, so only its
  // underscore, accented letter or space can be the reason for refusal.
  for (const std::string bad : {std::string(15, 'a'), std::string(81, 'a'), std::string("a_b") + std::string(14, 'c'),
                                std::string("é") + std::string(15, 'c'), std::string("a b") + std::string(14, 'c'),
                                std::string()}) {
    EXPECT_EQ(table_.open(env_, bad), base::fail("Invalid cleanup scan session")) << bad;
  }
  EXPECT_EQ(table_.size_for_testing(), 3u);
}

TEST_F(Table, AnIdServesOneScan) {
  auto first = table_.open(env_, id(1));
  ASSERT_TRUE(first);
  EXPECT_EQ(table_.open(env_, id(1)), base::fail("Cleanup session already used or cancelled"));
  (*first)->mark_complete();
  EXPECT_EQ(table_.open(env_, id(1)), base::fail("Cleanup session already used or cancelled"));
  // A cancel before the scan leaves a placeholder that stops it.
  table_.cancel(env_, id(2));
  EXPECT_EQ(table_.open(env_, id(2)), base::fail("Cleanup session already used or cancelled"));
  auto placeholder = table_.check(id(2));
  ASSERT_TRUE(placeholder);
  EXPECT_TRUE((*placeholder)->cancelled());
  // An invalid id changes nothing.
  const auto before = table_.size_for_testing();
  table_.cancel(env_, "short");
  EXPECT_EQ(table_.size_for_testing(), before);
  EXPECT_EQ(table_.check("never-opened-scan-0001"), base::fail("Cleanup scan session expired; scan again"));
}

// A cancel reaches the session the scan still holds, because the table shares it: the flag is set
// and the files registered so far are dropped.
TEST_F(Table, ACancelEmptiesTheRegistry) {
  auto session = table_.open(env_, id(1));
  ASSERT_TRUE(session);
  os::FileInfo info;
  sessions::register_scanned_file(**session, "/x/a", info, std::nullopt);
  EXPECT_EQ(sessions::scanned_file_count(**session), 1u);
  table_.cancel(env_, id(1));
  EXPECT_TRUE((*session)->cancelled());
  EXPECT_EQ(sessions::scanned_file_count(**session), 0u);
}

TEST_F(Table, Limits) {
  std::vector<std::shared_ptr<ScanSession>> open;
  for (int i = 0; i < 32; ++i) {
    auto session = table_.open(env_, id(i));
    ASSERT_TRUE(session) << i;
    open.push_back(*session);
  }
  EXPECT_EQ(table_.open(env_, id(32)), base::fail("Too many cleanup sessions; retry later"));
  // Cancelling one of the 32 frees its place at once, though its entry stays in the table.
  table_.cancel(env_, id(5));
  EXPECT_TRUE(table_.open(env_, id(32)));
  // Placeholders count against the 4096 entries, not the 32.
  ScanSessionTable full;
  for (int i = 0; i < 4096; ++i) full.cancel(env_, id(i));
  EXPECT_EQ(full.size_for_testing(), 4096u);
  // In a full table a cancel for an unknown id leaves no placeholder and reports nothing, so the
  // size stays at 4096.
  full.cancel(env_, id(5000));
  EXPECT_EQ(full.size_for_testing(), 4096u);
  EXPECT_EQ(full.open(env_, id(6000)), base::fail("Too many cleanup sessions; retry later"));
}

// A session lives 1800 seconds. At 1799 the first is still there, one second later it is due,
// while the second is then only one second old and survives the sweep.
TEST_F(Table, ExpiredSessionsLeaveAtTheNextOpenOrCancel) {
  auto old = table_.open(env_, id(1));
  ASSERT_TRUE(old);
  clock_.advance(std::chrono::seconds(1799));
  EXPECT_TRUE(table_.open(env_, id(2)));
  EXPECT_EQ(table_.size_for_testing(), 2u);
  clock_.advance(std::chrono::seconds(1));
  // Check sweeps nothing: the old session is still found, and refused later.
  auto found = table_.check(id(1));
  ASSERT_TRUE(found);
  EXPECT_EQ(sessions::check_scan_session(**found), base::fail("cleanup-scan-cancelled"));
  EXPECT_TRUE(table_.open(env_, id(3)));
  EXPECT_EQ(table_.check(id(1)), base::fail("Cleanup scan session expired; scan again"));
  EXPECT_TRUE(table_.check(id(2)));
  // Swept, its id may be opened again.
  EXPECT_TRUE(table_.open(env_, id(1)));
  clock_.advance(std::chrono::seconds(1800));
  // Even a cancel with an invalid id sweeps first. The remaining sessions are now 1800 or 1801
  // seconds old, so none is left.
  table_.cancel(env_, "short");
  EXPECT_EQ(table_.size_for_testing(), 0u);
}

TEST_F(Table, ABrokenLock) {
  ASSERT_TRUE(table_.open(env_, id(1)));
  table_.break_lock_for_testing();
  EXPECT_EQ(table_.open(env_, id(2)), base::fail("Cleanup state unavailable"));
  EXPECT_EQ(table_.check(id(1)), base::fail("Cleanup state unavailable"));
  table_.cancel(env_, id(1));  // silent
}

}  // namespace
