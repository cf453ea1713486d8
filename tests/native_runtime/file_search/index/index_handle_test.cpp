/*
 * Checks the handle that owns the background indexer: starting, replacing, finishing and clearing
 * an operation, and the status it reports. A stub takes the indexer's place and runs until its
 * cancel flag is set, so the tests can count how many bodies are alive at each point. Starts and
 * clears also raise an epoch in each lane, and a request that was waiting in a lane across such a
 * change is cancelled. The last tests cover that path with a permit held on purpose.
 */
#include "native_runtime/file_search/index/index_handle.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>

#include "support/temp_home.h"

namespace native_runtime::file_search {
namespace {

namespace fs = std::filesystem;

// An indexer body that runs until its operation is stopped.
struct StubIndexer {
  // Guards the counters and records below, which the indexer thread writes and the test reads.
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int runs = 0;
  // Gets one item for each body that ended through its flag; a crashed body adds none.
  std::vector<bool> stopped_by_flag;
  std::string thread_name;
  std::optional<IndexerRun> last_run;
  // Read by the body without the lock, so a test sets it before the start it is meant for.
  bool crash = false;

  IndexerThreadMain body() {
    // The returned body keeps a pointer to this stub, so the stub must outlive each thread that
    // runs it.
    return [this](IndexerRun run) {
      char name[32] = {};
      ::pthread_getname_np(::pthread_self(), name, sizeof name);
      {
        // The run is recorded before the notification, and before the flag is looked at. Even an
        // operation stopped at once therefore counts as a run.
        std::lock_guard lock(mutex);
        ++running;
        ++runs;
        thread_name = name;
        last_run = run;
      }
      changed.notify_all();
      if (crash) {
        std::lock_guard lock(mutex);
        // Lowered before the throw, so that `running` stays true to the number of live bodies.
        --running;
        throw std::runtime_error("stub crash");
      }
      // Like the indexer, it looks at the flag between steps of its work.
      while (!run.cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard lock(mutex);
      --running;
      stopped_by_flag.push_back(true);
    };
  }
  void wait_for_runs(int count) {
    std::unique_lock lock(mutex);
    // Waits on `runs` and not on `running`, since a body may have ended already. A timeout is not
    // reported here; the caller's own checks fail instead.
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return runs >= count; });
  }
};

class IndexHandleTest : public ::testing::Test {
 protected:
  fs::path db() const { return home.data_home() / "file-search" / "index.sqlite"; }
  std::shared_ptr<IndexHandle> make(IndexHandleOptions options = {}) {
    // A test that gives its own body keeps it; otherwise the stub is used.
    if (!options.thread_main) options.thread_main = stub.body();
    return open_index_blocking(home.env(), db(), std::move(options));
  }
  test_support::TempHome home{"file-search-handle"};
  StubIndexer stub;
  // The second root ends in a byte that is not valid UTF-8, to tell raw paths from display text.
  const std::vector<std::string> roots{"/srv", "/a\xFF"};
};

TEST_F(IndexHandleTest, StartReplacesTheRunningOperation) {
  auto handle = make();
  EXPECT_EQ(snapshot_index_state(*handle).phase, "unconfigured");
  ASSERT_TRUE(start_index_operation(*handle, roots, true, ScopePolicy{}).has_value());
  stub.wait_for_runs(1);
  // Gives the second start an entry to drop, so that the empty cache below means something.
  cache_upsert(handle->state()->cache, make_index_entry("/srv/x", 1, 1, 1, false).value());
  const auto generation = handle->state()->cache.generation();
  ASSERT_TRUE(start_index_operation(*handle, roots, false, ScopePolicy{}).has_value());
  stub.wait_for_runs(2);
  {
    std::lock_guard lock(stub.mutex);
    // The old body has ended and the new one is alive, so two indexers do not end up working on
    // one database.
    EXPECT_EQ(stub.running, 1);
    EXPECT_EQ(stub.stopped_by_flag.size(), 1u);
    // Linux allows 15 characters in a thread name, and this one uses them all.
    EXPECT_EQ(stub.thread_name, "plovarix-file-i");
    EXPECT_EQ(stub.last_run->roots, roots);
    EXPECT_EQ(stub.last_run->db_path, db());
  }
  EXPECT_EQ(handle->state()->cache.size(), 0u);
  // The cache is emptied, but its generation moves on by one instead of returning to zero, so a
  // reader holding the old number notices the change.
  EXPECT_EQ(handle->state()->cache.generation(), generation + 1);
  EXPECT_EQ(handle->state()->lanes[0].epoch.load(), 2u);
  EXPECT_EQ(handle->state()->lanes[1].epoch.load(), 2u);
  const IndexStatus status = snapshot_index_state(*handle);
  EXPECT_EQ(status.phase, "loading");
  // The status shows U+FFFD for the invalid byte, while the body above received the raw path.
  EXPECT_EQ(status.roots, (std::vector<std::string>{"/srv", "/a\xEF\xBF\xBD"}));
  EXPECT_EQ(status.generation, generation + 1);
  EXPECT_FALSE(status.accelerated);
}

TEST_F(IndexHandleTest, TwoStartsRaiseEpochsAndGenerationByTwo) {
  auto handle = make();
  ASSERT_TRUE(start_index_operation(*handle, roots, false, ScopePolicy{}).has_value());
  // No wait in between: the second start may arrive before the first body has begun, and both must
  // still be counted.
  ASSERT_TRUE(start_index_operation(*handle, roots, false, ScopePolicy{}).has_value());
  stub.wait_for_runs(2);
  EXPECT_EQ(handle->state()->cache.generation(), 2u);
  EXPECT_EQ(handle->state()->lanes[0].epoch.load(), 2u);
  std::lock_guard lock(stub.mutex);
  EXPECT_EQ(stub.running, 1);
}

TEST_F(IndexHandleTest, StartResetsTheCounters) {
  auto handle = make();
  IndexState& state = *handle->state();
  // Leftovers of an earlier operation, set by hand; the start has to clear them before its own
  // indexer adds to them.
  state.skipped_by_root["/srv"] = 3;
  state.pending_remote_roots = 2;
  state.ready_reached = true;
  ASSERT_TRUE(start_index_operation(*handle, roots, false, ScopePolicy{}).has_value());
  EXPECT_TRUE(state.skipped_by_root.empty());
  EXPECT_EQ(state.pending_remote_roots.load(), 0u);
  EXPECT_FALSE(state.ready_reached.load());
}

TEST_F(IndexHandleTest, AThreadThatCannotStartLeavesAnError) {
  bool refuse = true;
  IndexHandleOptions options;
  options.start_thread = [&](std::function<void()> body) -> std::optional<std::thread> {
    // Captured by reference, so the same handle can fail first and succeed later.
    if (refuse) return std::nullopt;
    return std::thread(std::move(body));
  };
  auto handle = make(std::move(options));
  EXPECT_EQ(start_index_operation(*handle, roots, false, ScopePolicy{}).error(), "file-search:worker");
  const IndexStatus status = snapshot_index_state(*handle);
  EXPECT_EQ(status.phase, "error");
  EXPECT_EQ(status.error, "file-search:worker");
  // The roots of the failed start are recorded, so the status tells which request the error
  // belongs to.
  EXPECT_EQ(status.roots.size(), 2u);
  finish_index_operation(*handle);  // nothing recorded
  refuse = false;
  EXPECT_TRUE(start_index_operation(*handle, roots, false, ScopePolicy{}).has_value());
  EXPECT_EQ(snapshot_index_state(*handle).phase, "loading");
}

TEST_F(IndexHandleTest, ACrashedThreadIsReportedByTheNextStartOnce) {
  stub.crash = true;
  auto handle = make();
  ASSERT_TRUE(start_index_operation(*handle, roots, false, ScopePolicy{}).has_value());
  stub.wait_for_runs(1);
  const IndexStatus before = snapshot_index_state(*handle);
  // The crash surfaces when the next start deals with the old thread. That start reports it and
  // launches nothing, so the status and the epoch stay as they were.
  EXPECT_EQ(start_index_operation(*handle, {}, false, ScopePolicy{}).error(), "file-search:worker");
  EXPECT_EQ(snapshot_index_state(*handle), before);
  EXPECT_EQ(handle->state()->lanes[0].epoch.load(), 1u);
  stub.crash = false;
  // Reporting the crash used it up, and the same call now succeeds.
  EXPECT_TRUE(start_index_operation(*handle, {}, false, ScopePolicy{}).has_value());
}

TEST_F(IndexHandleTest, FinishOnlyRaisesTheFlag) {
  auto handle = make();
  // With no operation recorded this does nothing, and the repeated call further down has no
  // further effect.
  finish_index_operation(*handle);
  ASSERT_TRUE(start_index_operation(*handle, roots, false, ScopePolicy{}).has_value());
  stub.wait_for_runs(1);
  finish_index_operation(*handle);
  finish_index_operation(*handle);
  // The recorded run refers to the same flag the body polls.
  EXPECT_TRUE(stub.last_run->cancel->load());
}

TEST_F(IndexHandleTest, StartUnlessCancelled) {
  auto handle = make();
  std::atomic<bool> cancel{true};
  // The cancel flag is checked before the handle is touched, so phase and epoch keep their initial
  // values.
  EXPECT_EQ(start_index_unless_cancelled(cancel, *handle, roots, true).error(), "file-search:cancelled");
  EXPECT_EQ(snapshot_index_state(*handle).phase, "unconfigured");
  EXPECT_EQ(handle->state()->lanes[0].epoch.load(), 0u);
  cancel = false;
  ASSERT_TRUE(start_index_unless_cancelled(cancel, *handle, roots, true).has_value());
  stub.wait_for_runs(1);
  std::lock_guard lock(stub.mutex);
  // This call takes no policy, so the indexer gets one without a spec.
  EXPECT_FALSE(stub.last_run->policy.spec.has_value());
  EXPECT_TRUE(stub.last_run->accelerated);
}

TEST_F(IndexHandleTest, ClearDeletesTheThreeFilesAndResetsTheStatus) {
  auto handle = make();
  ASSERT_TRUE(start_index_operation(*handle, roots, false, ScopePolicy{}).has_value());
  stub.wait_for_runs(1);
  fs::create_directories(db().parent_path());
  // The stub writes no database, so the files are made here. "other" must survive, as the folder
  // itself is not deleted.
  for (const char* name : {"index.sqlite", "index.sqlite-wal", "index.sqlite-shm", "other"})
    std::ofstream(db().parent_path() / name).close();
  const auto generation = handle->state()->cache.generation();
  ASSERT_TRUE(clear_index(*handle).has_value());
  EXPECT_EQ(fs::directory_iterator(db().parent_path())->path().filename(), "other");
  const IndexStatus status = snapshot_index_state(*handle);
  EXPECT_EQ(status.phase, "unconfigured");
  EXPECT_TRUE(status.roots.empty());
  EXPECT_EQ(status.generation, generation + 1);
  // One step from the start and one from the clear, so lane requests from before the clear are
  // recognised as old.
  EXPECT_EQ(handle->state()->lanes[1].epoch.load(), 2u);
  std::lock_guard lock(stub.mutex);
  EXPECT_EQ(stub.running, 0);
}

TEST_F(IndexHandleTest, ClearWithoutFilesSucceeds) {
  auto handle = make();
  ASSERT_TRUE(clear_index(*handle).has_value());
  EXPECT_EQ(snapshot_index_state(*handle).phase, "unconfigured");
  EXPECT_EQ(snapshot_index_state(*handle).generation, 1u);
}

TEST_F(IndexHandleTest, ClearStopsAtAFileThatCannotBeDeleted) {
  auto handle = make();
  ASSERT_TRUE(start_index_operation(*handle, roots, false, ScopePolicy{}).has_value());
  // A folder in place of the log file makes the second deletion fail. The database goes first and
  // the "-shm" file is never reached.
  fs::create_directories(db().parent_path() / "index.sqlite-wal");
  std::ofstream(db()).close();
  std::ofstream(db().native() + "-shm").close();
  const IndexStatus before = snapshot_index_state(*handle);
  EXPECT_EQ(clear_index(*handle).error(), "file-search:storage");
  EXPECT_FALSE(fs::exists(db()));
  EXPECT_TRUE(fs::exists(db().native() + "-shm"));
  EXPECT_TRUE(fs::is_directory(db().native() + "-wal"));
  // A failed clear leaves the status alone, although the indexer has been stopped, as the check
  // below shows.
  EXPECT_EQ(snapshot_index_state(*handle), before);
  std::lock_guard lock(stub.mutex);
  EXPECT_EQ(stub.running, 0);
}

TEST_F(IndexHandleTest, ClearRefusesALinkedFolderAndAPathWithoutFolder) {
  fs::create_directories(home.outside() / "real");
  std::ofstream(home.outside() / "real" / "index.sqlite").close();
  fs::create_directories(db().parent_path().parent_path());
  fs::create_directory_symlink(home.outside() / "real", db().parent_path());
  auto handle = make();
  EXPECT_EQ(clear_index(*handle).error(), "file-search:storage");
  EXPECT_TRUE(fs::exists(home.outside() / "real" / "index.sqlite"));
  // A bare file name has no parent folder, so there is nothing to check or to delete from, and the
  // clear is refused.
  auto bare = open_index_blocking(home.env(), "index.sqlite", {stub.body(), {}});
  EXPECT_EQ(clear_index(*bare).error(), "file-search:storage");
}

TEST_F(IndexHandleTest, ALaneRequestWaitingAcrossAClearIsCancelled) {
  auto handle = make();
  IndexLane& lane = handle->state()->lanes[0];
  // Holding the permit makes the request below wait.
  LanePermit held = lane.lock.try_acquire();
  ASSERT_TRUE(held.held());
  std::promise<std::string> outcome;
  enter_lane(lane, [&](base::Result<LanePermit> permit) {
    outcome.set_value(permit ? "entered" : permit.error());
  });
  // Raises the lane's epoch while the request waits. When the release hands it the permit, the
  // epoch no longer matches the one it began with, so it ends as cancelled.
  ASSERT_TRUE(clear_index(*handle).has_value());
  held.release();
  auto future = outcome.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), "file-search:cancelled");
  // The cancelled request gave the permit back.
  EXPECT_TRUE(lane.lock.try_acquire().held());
}

TEST_F(IndexHandleTest, ALaneRequestWithoutChangeEnters) {
  auto handle = make();
  IndexLane& lane = handle->state()->lanes[1];
  LanePermit held = lane.lock.try_acquire();
  std::promise<bool> entered;
  enter_lane(lane, [&](base::Result<LanePermit> permit) {
    const bool ok = permit.has_value() && permit->held();
    entered.set_value(ok);
  });
  // The permit is still held by the test, so the request is waiting. The release then lets it in,
  // since no start or clear came between.
  EXPECT_FALSE(lane.lock.try_acquire().held());
  held.release();
  auto future = entered.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(future.get());
}

}  // namespace
}  // namespace native_runtime::file_search
