/*
 * Runs the real indexer on temporary folders and watches it from the test's thread. `start` opens
 * the index with an indexer thread and starts an operation; the tests then poll the shared state
 * for a phase, a cached path or a counter. `CommitLog` hooks the indexer's database connection to
 * see how rows are grouped into transactions. Further tests make folders remote through a replaced
 * mount table, feed the filter for watch events directly, and repeat the check on a mounted volume
 * as another user.
 */
#include "native_runtime/file_search/index/indexer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "index_support.h"
#include "indexing_support.h"
#include "os/path_codec.h"
#include "os/process.h"
#include "support/file_text.h"
#include "support/rerun.h"
#include "support/threads.h"

namespace native_runtime::file_search {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Rows per committed transaction and the phase shown at each commit.
struct CommitLog {
  // The hooks run on the thread that uses the connection while the test reads from its own, so
  // both hooks, `sizes_since` and `count` take this lock.
  std::mutex mutex;
  std::vector<int> sizes;
  std::vector<std::string> phases;
  int rows = 0;
  IndexState* state = nullptr;
  bool fail_commits = false;

  // SQLite keeps the bare `this` pointer, so the log has to outlive the connection. The fixture
  // sees to that by declaring `log` before `handle`.
  void install(IndexStorage& storage) {
    sqlite3* db = storage.connection().native_handle();
    sqlite3_update_hook(
        db,
        [](void* self, int operation, const char*, const char* table, sqlite3_int64) {
          auto* log = static_cast<CommitLog*>(self);
          std::lock_guard lock(log->mutex);
          // Inserts and updates count alike; deletions and rows of other tables don't.
          if (operation != SQLITE_DELETE && std::string_view(table) == "files") ++log->rows;
        },
        this);
    sqlite3_commit_hook(
        db,
        [](void* self) {
          auto* log = static_cast<CommitLog*>(self);
          std::lock_guard lock(log->mutex);
          // A nonzero result makes SQLite turn the commit into a rollback. Transactions without
          // file rows still pass, so the database can be opened and set up. `rows` is not reset
          // here, so later commits on this connection fail as well.
          if (log->fail_commits && log->rows > 0) return 1;
          // Commits that wrote no file rows leave no record. Sizes and phases are added together,
          // so the same position in both lists means the same commit.
          if (log->rows > 0) {
            log->sizes.push_back(log->rows);
            log->phases.push_back(test::status_of(*log->state).phase);
          }
          log->rows = 0;
          return 0;
        },
        this);
  }
  // `from` is an earlier result of `count()`, so the list holds just the commits made since. A
  // value past the end gives an empty list.
  std::vector<int> sizes_since(std::size_t from) {
    std::lock_guard lock(mutex);
    return std::vector<int>(sizes.begin() + std::min(from, sizes.size()), sizes.end());
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return sizes.size();
  }
};

class Indexer : public ::testing::Test {
 protected:
  void SetUp() override {
    // If the file can't be read, the number stays 0 and the test is skipped too.
    std::ifstream limit("/proc/sys/fs/inotify/max_user_watches");
    std::uint64_t watches = 0;
    limit >> watches;
    if (watches < 1000) GTEST_SKIP() << "too few inotify watches: " << watches;
  }
  // Lets go of the index while the log, the environment and the temporary home it uses still
  // exist.
  void TearDown() override { handle.reset(); }

  void start(std::vector<std::string> roots, IndexerConfig config = {}, ScopePolicy policy = {}) {
    log.state = nullptr;
    // Replaces a callback the caller may have put in `config`. The hooks go in when the storage
    // opens, so they are in place before the first file row is written.
    config.storage_opened = [this](IndexStorage& storage) { log.install(storage); };
    handle = open_index_blocking(env, test::index_db(home), IndexHandleOptions{make_indexer_thread_main(env, std::move(config)), {}});
    // Has to happen before the operation starts, because the commit hook reads the phase through
    // this pointer at the first commit with file rows.
    log.state = handle->state().get();
    ASSERT_TRUE(start_index_operation(*handle, roots, false, std::move(policy)).has_value());
  }
  IndexStatus status() { return snapshot_index_state(*handle); }
  // This polls, so a phase that lasts only a moment can be missed. Use it for phases the indexer
  // stays in.
  bool wait_phase(std::string_view phase, std::chrono::milliseconds limit = 20s) {
    return test::eventually([&] { return status().phase == phase; }, limit);
  }
  bool cached(const std::string& path) { return test::cached(*handle->state(), path); }
  std::uint64_t seen() { return handle->state()->changes_seen.load(); }
  // Waits for a turn of the indexer that begins after now and finds nothing
  // waiting and nothing pending: what was seen so far has been applied.
  bool settled() {
    const auto idle = handle->state()->idle_turns.load();
    return test::eventually([&] { return handle->state()->idle_turns.load() > idle; }, 5s);
  }
  // The watcher's handler has looked at an item after `mark`, and the
  // indexer has settled since.
  bool caught_up(std::uint64_t mark) {
    // Take `mark` before making the change. Taken afterwards, it may already include the event,
    // and the wait would run into its time limit.
    return test::eventually([&] { return seen() > mark; }, 5s) && settled();
  }
  std::uint64_t generation() {
    // The indexer changes the cache on its own thread, so reads from a test need the shared lock.
    std::shared_lock lock(handle->state()->cache_mutex);
    return handle->state()->cache.generation();
  }

  test_support::TempHome home{"file-search-indexer"};
  os::SystemEnv env{test::env_options(home, PLOVARIX_DESKTOP_EXE)};
  CommitLog log;
  std::shared_ptr<IndexHandle> handle;
};

TEST_F(Indexer, ALocalRootGoesThroughLoadingAndIndexingToReady) {
  const fs::path root = home.outside() / "root";
  test::make_files(root, 300);
  const auto before = static_cast<std::int64_t>(::time(nullptr));
  start({root.string()});
  EXPECT_EQ(status().phase, kPhaseLoading);
  ASSERT_TRUE(wait_phase(kPhaseReady)) << status().phase;
  // A transaction holds at most 256 rows, so 300 files make one full batch and one of 44.
  EXPECT_EQ(log.sizes_since(0), (std::vector<int>{256, 44}));
  // The last batch too is committed while the phase is still "indexing"; ready is shown after the
  // rows are in the database.
  EXPECT_EQ(log.phases, (std::vector<std::string>{"indexing", "indexing"}));
  // A separate process reads the database, so it sees committed rows only. `seen` is a time in
  // whole seconds, compared with the clock before the start and 5 seconds of leeway.
  const auto seen = std::stoll(test::sqlite3_cli(test::index_db(home), "SELECT DISTINCT seen FROM files"));
  EXPECT_GE(seen, before);
  EXPECT_LE(seen, before + 5);
  EXPECT_EQ(status().indexed, 300u);
  finish_index_operation(*handle);
  ASSERT_TRUE(wait_phase(kPhaseStopped));
}

TEST_F(Indexer, FollowsChangesUnderTheRoot) {
  const fs::path root = home.root();
  test::make_files(root / "docs", 3);
  test::make_files(root / "folder" / "inner", 2);
  start({root.string()});
  ASSERT_TRUE(wait_phase(kPhaseReady));
  const std::string file = (root / "docs" / "new.txt").string();
  test::write_file(file, "one");
  ASSERT_TRUE(test::eventually([&] { return cached(file); }, 2s));
  test::write_file(file, "longer text");
  // The path is cached since the first write, so the size has to tell the two apart: "longer text"
  // has 11 bytes. The position from `find_path` is used under the same lock, before the cache can
  // change.
  ASSERT_TRUE(test::eventually(
      [&] {
        std::shared_lock lock(handle->state()->cache_mutex);
        auto at = handle->state()->cache.find_path(file);
        return at && handle->state()->cache.entry(*at).size == 11u;
      },
      2s));
  fs::remove(file);
  EXPECT_TRUE(test::eventually([&] { return !cached(file); }, 2s));

  // The kernel reports a rename for the folder alone, not for the files below it. The indexer has
  // to drop the old paths and find the new ones itself, also in the subfolder.
  fs::rename(root / "folder", root / "moved");
  EXPECT_TRUE(test::eventually([&] { return !cached((root / "folder" / "inner" / "f0.txt").string()); }, 2s));
  EXPECT_TRUE(test::eventually([&] { return cached((root / "moved" / "inner" / "f1.txt").string()); }, 2s));
  fs::remove_all(root / "moved");
  EXPECT_TRUE(test::eventually([&] { return !cached((root / "moved" / "inner" / "f1.txt").string()); }, 2s));
  // A file beside the changed folders has to survive all of this.
  EXPECT_TRUE(cached((root / "docs" / "f0.txt").string()));

  // The index's own folder lies in the root; what is written there is no change.
  const auto quiet = generation();
  // Once `caught_up` returns true, the write has been looked at. An unchanged generation then
  // means that it was ignored, not that it is still on its way.
  const auto mark = seen();
  test::write_file(test::index_db(home).parent_path() / "scratch.txt");
  ASSERT_TRUE(caught_up(mark));
  EXPECT_EQ(generation(), quiet);
}

TEST_F(Indexer, AFileWrittenThreeTimesAfterABatchIsWrittenOnce) {
  const fs::path root = home.outside() / "root";
  test::make_files(root, 1);
  start({root.string()});
  ASSERT_TRUE(wait_phase(kPhaseReady));
  // A batch: one attribute change is one event.
  const std::size_t before = log.count();
  ::chmod((root / "f0.txt").c_str(), 0600);
  // This commit starts a new batch spacing, in which the three writes below are meant to fall.
  ASSERT_TRUE(test::eventually([&] { return log.count() > before; }, 2s));
  const std::size_t mark = log.count();
  // Three writes the kernel reports apart, inside one batch spacing.
  for (int i = 0; i < 3; ++i) {
    const auto before_write = seen();
    test::write_file(root / "busy.txt", std::string(i + 1, 'x'));
    // inotify merges an event with an identical one still waiting in its queue. Waiting until each
    // write has been seen makes three separate changes arrive.
    ASSERT_TRUE(test::eventually([&] { return seen() > before_write; }, 2s));
  }
  ASSERT_TRUE(test::eventually([&] { return cached((root / "busy.txt").string()); }, 2s));
  // Nothing is left pending that a second write of the file could come from.
  ASSERT_TRUE(settled());
  // Three changes to one path end as one transaction with one row.
  EXPECT_EQ(log.sizes_since(mark), (std::vector<int>{1}));
}

TEST_F(Indexer, TooManyChangesInOneWindowBecomeOneFullRescan) {
  const fs::path root = home.outside() / "root";
  // With the trigger file there are 4098 files, so a full rescan writes 16 batches of 256 and one
  // of 2. A commit of a single row can therefore only come from a change applied on its own.
  test::make_files(root / "many", 4097);
  test::write_file(root / "trigger.txt");
  start({root.string()});
  ASSERT_TRUE(wait_phase(kPhaseReady));
  const std::size_t before = log.count();
  ::chmod((root / "trigger.txt").c_str(), 0600);
  // As in the test before, the commit for the trigger file opens the window the many changes fall
  // into.
  ASSERT_TRUE(test::eventually([&] { return log.count() > before; }, 2s));
  const std::size_t mark = log.count();
  // One attribute change each: 4097 distinct paths, one event apiece.
  for (int i = 0; i < 4097; ++i) ::chmod((root / "many" / ("f" + std::to_string(i) + ".txt")).c_str(), 0600);
  // Sixteen commits are the full batches of a rescan; the last one with 2 rows need not be there
  // yet.
  ASSERT_TRUE(test::eventually([&] { return log.sizes_since(mark).size() >= 16; }, 10s));
  const auto sizes = log.sizes_since(mark);
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 1), 0) << "a change was applied on its own";
  EXPECT_EQ(sizes.front(), 256);
}

TEST_F(Indexer, NetworkRootsAreScannedByTwoThreadsAndFailuresMarkStale) {
  const std::string a = (home.outside() / "A").string();
  const std::string b = (home.outside() / "B").string();
  const std::string c = (home.outside() / "C").string();
  const std::string local = (home.outside() / "local").string();
  for (const auto& folder : {a, b, c, local}) test::make_files(folder, 3);
  IndexerConfig config;
  // The indexer asks this function for the mount table, so A, B and C count as network folders and
  // `local` does not. The names are captured by copy because the call happens on another thread.
  config.read_mounts = [=](os::Env& env) { return test::table_with_remote(env, {a, b, c}); };
  // 30 s between cycles, so no cycle finds the late file by itself; 0.5 s after a failure.
  config.remote_timing.wait_step = 10ms;
  // 3000 steps of 10 ms make the 30 seconds.
  config.remote_timing.wait_steps = 3000;
  start({a, b, c, local}, config);
  ASSERT_TRUE(wait_phase(kPhaseReady)) << status().phase;
  for (const auto& folder : {a, b, c}) EXPECT_TRUE(cached(folder + "/f2.txt")) << folder;
  // Not watched: a new file waits for the next cycle. A watch on the network
  // root would report it ahead of the later write under the local root.
  test::write_file(a + "/late.txt");
  test::write_file(local + "/after.txt");
  ASSERT_TRUE(test::eventually([&] { return cached(local + "/after.txt"); }, 5s));
  EXPECT_FALSE(cached(a + "/late.txt"));

  fs::rename(b, b + "-away");
  // Asks for a cycle now; otherwise the missing folder would go unnoticed for up to 30 seconds.
  handle->state()->rescan_requested = true;
  ASSERT_TRUE(test::eventually([&] { return status().unavailable == std::vector<std::string>{b}; }, 10s));
  EXPECT_EQ(status().phase, kPhasePartial);
  // The root that can't be reached counts as one skipped item, however many files it holds.
  EXPECT_EQ(status().skipped, 1u);
  {
    std::shared_lock lock(handle->state()->cache_mutex);
    auto at = handle->state()->cache.find_path(b + "/f0.txt");
    // The files of a failed root stay in the index and can still be found, but are marked as not
    // confirmed by a scan.
    ASSERT_TRUE(at.has_value());
    EXPECT_FALSE(handle->state()->cache.entry(*at).scanned);
  }
  // Removed while the root is away, so no scan can see it happen. The index has to notice when the
  // root is back.
  fs::remove(b + "-away/f0.txt");
  fs::rename(b + "-away", b);
  // No rescan is requested this time; the shorter wait after a failure brings the next attempt.
  ASSERT_TRUE(test::eventually([&] { return status().unavailable.empty(); }, 10s));
  // A successful scan drops the entries it did not find again, so `f0.txt` goes while `f1.txt`
  // stays.
  EXPECT_TRUE(test::eventually([&] { return !cached(b + "/f0.txt"); }, 2s));
  EXPECT_TRUE(cached(b + "/f1.txt"));
  EXPECT_TRUE(test::eventually([&] { return status().phase == kPhaseReady; }, 2s)) << status().phase;
  // The file that was written unnoticed has been found by a cycle run since the request above.
  EXPECT_TRUE(cached(a + "/late.txt"));

  finish_index_operation(*handle);
  ASSERT_TRUE(wait_phase(kPhaseStopped));
  handle.reset();
}

TEST_F(Indexer, AStorageErrorWhileRemoteRowsAreWrittenIsAnErrorNotAStop) {
  const std::string a = (home.outside() / "A").string();
  test::make_files(a, 3);
  IndexerConfig config;
  config.read_mounts = [=](os::Env& env) { return test::table_with_remote(env, {a}); };
  // Set before `start`, while no other thread uses the log yet. The only root is remote, so the
  // first commit refused is one with rows from a remote scan.
  log.fail_commits = true;
  start({a}, config);
  ASSERT_TRUE(wait_phase(kPhaseError)) << status().phase;
  EXPECT_EQ(status().error, "file-search:storage");
}

TEST_F(Indexer, StoppingLeavesNoRemoteThreadOrWorker) {
  // The index is opened with this environment instead of the fixture's, so its workers are the
  // stub that gives no answer. `start` can't be used because it passes `env`.
  os::SystemEnv stub(test::env_options(home, PLOVARIX_WORKER_STUB_EXE));
  stub.set_variable("PLOVARIX_WORKER_STUB", "silent");
  const std::string a = (home.outside() / "A").string();
  const std::string b = (home.outside() / "B").string();
  IndexerConfig config;
  config.read_mounts = [=](os::Env& env) { return test::table_with_remote(env, {a, b}); };
  config.storage_opened = nullptr;
  handle = open_index_blocking(stub, test::index_db(home), IndexHandleOptions{make_indexer_thread_main(stub, config), {}});
  std::vector<std::string> roots{a, b};
  ASSERT_TRUE(start_index_operation(*handle, roots, false, {}).has_value());
  // The phase stays here, as neither remote root can finish without an answer.
  ASSERT_TRUE(wait_phase(kPhaseIndexing));
  // Threads by name; the process's spawner thread, started by the first
  // worker start, carries the name of the thread that started it.
  const auto named = [](std::string_view wanted) { return test_support::threads_named(wanted); };
  // Both remote threads have their real worker process (so the spawner
  // thread runs too) and the watcher's thread is up.
  const auto children = [] {
    int count = 0;
    // Linux lists children under the thread that started them, so the lists of all threads have to
    // be added up.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::istringstream listed(test_support::read_text(task.path() / "children"));
      for (int pid = 0; listed >> pid;) ++count;
    }
    return count;
  };
  // Both thread names looked for in this test have 15 characters, the longest name Linux keeps for
  // a thread.
  ASSERT_TRUE(test::eventually([&] { return children() >= 2 && named("plovarix-file-i") >= 1; }, 5s));
  // This may include the spawner thread, which outlives the operation. The check after the stop
  // therefore expects two fewer and not zero: 3 before means 1 after.
  const int remote_before = named("plovarix-remote");
  EXPECT_GE(remote_before, 2);
  // Stopping has to end both remote threads and reap their workers. The `waitpid` at the end gives
  // -1 when the process has no child left; a running child would give 0 and an unreaped one its
  // process id.
  finish_index_operation(*handle);
  ASSERT_TRUE(wait_phase(kPhaseStopped, 5s)) << status().phase;
  // Breaking off the unanswered scans counts as a normal stop and leaves no error in the status.
  EXPECT_EQ(status().error, std::nullopt);
  // A joined thread may still be listed for a moment.
  EXPECT_TRUE(test::eventually(
      [&] { return named("plovarix-remote") == remote_before - 2 && named("plovarix-file-i") == 0; }, 2s));
  // Every stub child has been reaped: none is left as our child.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ChangeForwarding, WhatReachesTheIndexer) {
  // Room for two items, so the third one sent at the end of the test finds the channel full.
  auto [sender, receiver] = base::bounded_channel<os::WatchItem>(2);
  auto policy = build_scope_policy(Spec{kSpecVersion, {os::encode_path_bytes("/r/excluded")}, {}}).value();
  ChangeForwarder forwarder{sender, "/r/db", policy, std::make_shared<std::atomic<bool>>(false)};
  auto event = [](std::vector<std::string> paths, bool rescan = false, bool access = false) {
    os::WatchEvent e;
    e.paths = std::move(paths);
    e.rescan = rescan;
    e.access = access;
    return os::WatchItem(e);
  };
  struct Case {
    std::string name;
    os::WatchItem item;
    bool forwarded;
  };
  // An event is dropped when it has paths and each of them is excluded or in the database folder,
  // as in the second row with one of either kind. One path that counts is enough to forward it,
  // and an event without paths goes through.
  for (auto& c : std::vector<Case>{{"in the db folder", event({"/r/db/index.sqlite-wal"}), false},
                                   {"excluded", event({"/r/excluded/x", "/r/db/y"}), false},
                                   {"one path counts", event({"/r/db/y", "/r/a"}), true},
                                   {"access", event({"/r/a"}, false, true), false},
                                   {"rescan is never filtered by path", event({"/r/db/x"}, true), true},
                                   {"no paths", event({}), true}}) {
    forward_change_event(forwarder, c.item);
    // Receiving also empties the channel, so each row starts with free room.
    EXPECT_EQ(receiver.try_recv().has_value(), c.forwarded) << c.name;
  }
  EXPECT_FALSE(forwarder.rescan_needed->load());
  // The error takes the first place and "/r/a" the second, so "/r/b" is lost and the flag is set
  // in its stead.
  forward_change_event(forwarder, os::WatchItem(os::WatchError{"gone"}));
  forward_change_event(forwarder, event({"/r/a"}));
  forward_change_event(forwarder, event({"/r/b"}));
  EXPECT_TRUE(forwarder.rescan_needed->load()) << "a full channel loses the item and asks for a rescan";
  // The items already waiting keep their places; it is the newest one that is lost.
  EXPECT_TRUE(std::holds_alternative<os::WatchError>(*receiver.try_recv()));
}


// A tmpfs mounted for the test, a volume of its own as automatic indexing
// takes them; unmounted at the end.
class TestMount {
 public:
  explicit TestMount(const fs::path& point) : point_(point) {
    fs::create_directories(point_);
    os::SpawnOptions options;
    options.program = "mount";
    options.args = {"-t", "tmpfs", "-o", "size=4m,mode=0755", "tmpfs", point_.string()};
    auto ran = os::run_with_deadline(options, 20s);
    // True only if `mount` could be started, ended within the deadline and reported success.
    // Otherwise the destructor leaves the folder alone and the test is skipped.
    mounted_ = ran && ran->status && ran->status->success();
  }
  ~TestMount() {
    if (!mounted_) return;
    os::SpawnOptions options;
    options.program = "umount";
    options.args = {point_.string()};
    base::ignore_result(os::run_with_deadline(options, 20s), "cleanup after the test");
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path point_;
  bool mounted_ = false;
};

// An ordinary user indexing a volume whose root holds a folder only root may
// read: the volume stays watched, and a new file in a readable folder is
// found without waiting for a rescan.
TEST(IndexerAsAnotherUser, AVolumeWithAnUnreadableFolderKeepsFollowingChanges) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount and to start the check as another user";
  test_support::TempDir dir("indexer-other-user", test_support::TempDir::Entry::EveryUser);
  const fs::path volume = dir.path() / "volume";
  // Declared after `dir`, so the volume is unmounted before the folder around it is removed. The
  // files are written after this line and so lie on the tmpfs.
  TestMount mount(volume);
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  test::write_file(volume / "locked" / "secret.txt");
  test::write_file(volume / "open" / "old.txt");
  // Root owns both folders. Mode 0700 shuts the other user out of `locked`, while 0777 lets that
  // user create the new file in `open`.
  fs::permissions(volume / "locked", fs::perms(0700), fs::perm_options::replace);
  fs::permissions(volume / "open", fs::perms(0777), fs::perm_options::replace);
  // The prefix DISABLED_ keeps the second half out of normal runs. It is started by name in a
  // process of its own and gets the volume's path through the environment.
  const auto ran = test_support::run_test_as_nobody("IndexerAsAnotherUser.DISABLED_Follow",
                                                    {{"INDEXER_VOLUME", volume.string()}});
  EXPECT_TRUE(ran.passed) << ran.output;
}

TEST(IndexerAsAnotherUser, DISABLED_Follow) {
  const char* volume_text = std::getenv("INDEXER_VOLUME");
  ASSERT_NE(volume_text, nullptr);
  const fs::path volume = volume_text;
  test_support::TempHome home{"file-search-indexer-other"};
  os::SystemEnv env{test::env_options(home, PLOVARIX_DESKTOP_EXE)};
  auto handle = open_index_blocking(env, test::index_db(home), IndexHandleOptions{make_indexer_thread_main(env, {}), {}});
  const std::vector<std::string> roots{volume.string()};
  ASSERT_TRUE(start_index_operation(*handle, roots, false, {}).has_value());
  // The unreadable folder counts as skipped, so the phase ends at partial and would not become
  // ready.
  ASSERT_TRUE(test::eventually([&] { return snapshot_index_state(*handle).phase == kPhasePartial; }, 20s))
      << snapshot_index_state(*handle).phase;
  // The volume itself can be reached: one locked folder must not make the whole root unavailable.
  EXPECT_TRUE(snapshot_index_state(*handle).unavailable.empty());
  EXPECT_TRUE(test::cached(*handle->state(), (volume / "open" / "old.txt").string()));
  const fs::path added = volume / "open" / "new.txt";
  test::write_file(added);
  EXPECT_TRUE(test::eventually([&] { return test::cached(*handle->state(), added.string()); }, 2s));
  finish_index_operation(*handle);
}

}  // namespace
}  // namespace native_runtime::file_search
