/*
 * Runs a real Watcher over a temporary tree and checks which changes it reports and how many
 * folders it watches. The watcher calls the Recorder's handler on its own thread, where items are
 * stored under a mutex, while the test thread changes files and waits for the item it expects.
 * Since delivery takes time, presence is checked with a time limit and absence by a short wait or
 * by a later marker file. The last two tests belong together: the first, as root, builds a tree
 * and starts the second as another user.
 */
#include "os/watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/rerun.h"
#include "test_support.h"

namespace os {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The items the watcher delivered, with a wait for the one a test expects.
class Recorder {
 public:
  // The returned function keeps a pointer to this recorder, so the recorder has to outlive the
  // watcher that calls it.
  WatchHandler handler() {
    return [this](WatchItem item) {
      // The waiting lock ends with this block. It must, because the lock below takes the same
      // mutex again, and that would deadlock.
      if (hold_first_) {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return !hold_first_; });
      }
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
      changed_.notify_all();
    };
  }
  // The handler holds the watcher's thread until release().
  void hold() { hold_first_ = true; }
  // The flag is cleared under the mutex, so the handler cannot check it, miss the notification and
  // then sleep on.
  void release() {
    {
      std::lock_guard lock(mutex_);
      hold_first_ = false;
    }
    released_.notify_all();
  }
  // Looks through everything recorded since the start, so an item that came before the call is
  // found at once, and none is used up. The match runs with the mutex held and must not call back
  // into the recorder.
  template <class Match>
  bool wait_for(Match match, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& item : items_)
        if (match(item)) return true;
      return false;
    });
  }
  // The whole path list has to be equal, order included, which is how the rename test checks that
  // the old path comes first.
  bool saw_event(WatchChange change, std::vector<std::string> paths, std::chrono::milliseconds limit = 5s) {
    return wait_for(
        [&](const WatchItem& item) {
          const auto* event = std::get_if<WatchEvent>(&item);
          return event && event->change == change && event->paths == paths;
        },
        limit);
  }
  // Accepts any kind of change that names the path, for tests that cannot know which one arrives
  // first.
  bool saw_path(const std::string& path, std::chrono::milliseconds limit) {
    return wait_for(
        [&](const WatchItem& item) {
          const auto* event = std::get_if<WatchEvent>(&item);
          return event && std::find(event->paths.begin(), event->paths.end(), path) != event->paths.end();
        },
        limit);
  }
  // Returns a copy, so the caller can walk through it while the watcher's thread adds more.
  std::vector<WatchItem> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable released_;
  std::atomic<bool> hold_first_{false};
  std::vector<WatchItem> items_;
};

// Creates the file or empties an existing one, then writes. Only the first write to a path can
// therefore give a Create.
void write(const fs::path& path, std::string_view text = "x") { std::ofstream(path) << text; }

// Members are destroyed in reverse order: the watcher goes first, then the recorder it calls, and
// the folder last.
class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(dir.path()) / "root";
    // Made before the watch starts, so sub is part of the starting tree and the count begins at 2,
    // root and sub.
    fs::create_directories(root / "sub");
    auto created = Watcher::create(recorder.handler());
    ASSERT_TRUE(created.has_value());
    watcher = std::move(*created);
    ASSERT_TRUE(watcher->watch_recursive(root.string()).has_value());
  }
  os_test::TempDir dir;
  fs::path root;
  Recorder recorder;
  std::unique_ptr<Watcher> watcher;
};

TEST_F(WatchTest, FileChangesArriveWithFullPathsAndReadsDoNot) {
  const std::string file = (root / "sub" / "a.txt").string();
  write(file);
  EXPECT_TRUE(recorder.saw_event(WatchChange::Create, {file}));
  EXPECT_TRUE(recorder.saw_event(WatchChange::Modify, {file}));
  // The kernel reports in order: once a later file's creation has arrived,
  // so has everything the write (its close among it) or the read caused.
  const auto marked = [&](const std::string& name) {
    const std::string mark = (root / name).string();
    write(mark);
    return recorder.saw_event(WatchChange::Create, {mark});
  };
  ASSERT_TRUE(marked("first-mark"));
  // Items of the first marker may still arrive after this count. They do no harm, as the loop
  // below only objects to the read file's own path.
  const auto before = recorder.items().size();
  { std::ifstream(file).get(); }
  ASSERT_TRUE(marked("second-mark"));
  const auto items = recorder.items();
  for (auto at = items.begin() + static_cast<std::ptrdiff_t>(before); at != items.end(); ++at) {
    const auto* event = std::get_if<WatchEvent>(&*at);
    ASSERT_TRUE(event);
    for (const auto& path : event->paths) EXPECT_NE(path, file) << "the read was reported";
  }
  fs::remove(file);
  EXPECT_TRUE(recorder.saw_event(WatchChange::Remove, {file}));
  // std::get throws on an item of another type, so this also requires that no error was delivered.
  for (const auto& item : recorder.items()) EXPECT_FALSE(std::get<WatchEvent>(item).access);
}

TEST_F(WatchTest, NewFoldersAreWatchedToo) {
  fs::create_directories(root / "new" / "deeper");
  ASSERT_TRUE(recorder.saw_event(WatchChange::Create, {(root / "new").string()}));
  const std::string file = (root / "new" / "deeper" / "b.txt").string();
  // The inner folder may have been made before its parent's watch was placed.
  for (int attempt = 0; attempt < 20 && !recorder.saw_path(file, 100ms); ++attempt) write(file);
  EXPECT_TRUE(recorder.saw_path(file, 1s));
  // The four are root, sub, new and deeper.
  EXPECT_EQ(watcher->watch_count(), 4u);
}

TEST_F(WatchTest, MovesBecomeOneRenameOldPathFirst) {
  write(root / "sub" / "f.txt");
  const std::string from = (root / "sub").string();
  const std::string to = (root / "renamed").string();
  fs::rename(from, to);
  // The kernel reports a move as two halves, and they must arrive joined as one event.
  EXPECT_TRUE(recorder.saw_event(WatchChange::Rename, {from, to}));
  // The moved folder's watch follows its new name.
  write(root / "renamed" / "g.txt");
  EXPECT_TRUE(recorder.saw_event(WatchChange::Create, {to + "/g.txt"}));
  const std::string outside = (fs::path(dir.path()) / "away").string();
  fs::rename(to, outside);
  // The target lies outside the watched tree, so there is no second half to join and only the
  // departure is reported.
  EXPECT_TRUE(recorder.saw_event(WatchChange::RenameFrom, {to}));
  // The watch on the moved folder must be dropped with it, or changes outside the tree would be
  // reported under a path that is gone. Only root is left.
  EXPECT_EQ(watcher->watch_count(), 1u);
}

TEST_F(WatchTest, LinksAndOtherRootsAreNotFollowed) {
  const fs::path target = fs::path(dir.path()) / "target";
  fs::create_directories(target);
  fs::create_directory_symlink(target, root / "link");
  ASSERT_TRUE(recorder.saw_event(WatchChange::Create, {(root / "link").string()}));
  write(target / "t.txt");
  // Nothing should come, so this waits its full 300 ms. The next check can be short because that
  // time has already passed.
  EXPECT_FALSE(recorder.saw_path((root / "link" / "t.txt").string(), 300ms));
  EXPECT_FALSE(recorder.saw_path((target / "t.txt").string(), 10ms));
  // Still root and sub: the link was reported as a new entry but got no watch.
  EXPECT_EQ(watcher->watch_count(), 2u);
  EXPECT_FALSE(watcher->watch_recursive((fs::path(dir.path()) / "missing").string()).has_value());
  // A link is refused as a starting point too, not only when met inside a tree.
  EXPECT_FALSE(watcher->watch_recursive((root / "link").string()).has_value());
  ASSERT_TRUE(watcher->unwatch(root.string()).has_value());
  // Removing the root takes the watches below it along, and a second removal then finds nothing.
  EXPECT_EQ(watcher->watch_count(), 0u);
  EXPECT_EQ(watcher->unwatch(root.string()).error().code, ENOENT);
}

TEST_F(WatchTest, AFullKernelQueueGivesARescanEvent) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  // Stays in force if the limit file cannot be opened, since a read from a failed stream leaves
  // the variable as it was.
  int limit = 16384;
  limit_file >> limit;
  if (limit > 100000) GTEST_SKIP() << "queue limit too high for a quick test: " << limit;
  // From here the first item delivered blocks the watcher's thread, so the kernel's queue fills up
  // instead of being drained.
  recorder.hold();
  write(root / "first");
  // Every new file causes at least a Create and a Modify. With a limit of 16384 the loop makes
  // 8293 files, so 16586 events or more, above the limit.
  for (int i = 0; i <= limit / 2 + 100; ++i) write(root / "sub" / std::to_string(i));
  recorder.release();
  // The overflow notice sits behind thousands of queued events that are delivered first, hence the
  // longer limit of 20 seconds.
  EXPECT_TRUE(recorder.wait_for(
      [](const WatchItem& item) {
        const auto* event = std::get_if<WatchEvent>(&item);
        return event && event->rescan;
      },
      20s));
}

// A root-owned 0700 folder inside a tree, and a folder only another user may
// read there: as that user the tree is watched all the same, the folders it
// may not read left out.
TEST(WatchAsAnotherUser, UnreadableFoldersAreSkippedAndTheRestWatched) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the tree and to start the check as another user";
  os_test::TempDir dir("watch-other-user", os_test::TempDir::Entry::EveryUser);
  const fs::path root = dir.path() / "root";
  fs::create_directories(root / "locked" / "inner");
  fs::create_directories(root / "open");
  // Setting the modes explicitly makes them independent of the umask that create_directories was
  // subject to.
  fs::permissions(root, fs::perms(0755), fs::perm_options::replace);
  fs::permissions(root / "locked", fs::perms(0700), fs::perm_options::replace);
  fs::permissions(root / "open", fs::perms(0777), fs::perm_options::replace);
  // Passes the tree's path through the environment, as the other test runs in a process of its
  // own.
  const auto ran = test_support::run_test_as_nobody("WatchAsAnotherUser.DISABLED_Watch", {{"WATCH_ROOT", root.string()}});
  EXPECT_TRUE(ran.passed) << ran.output;
}

// The DISABLED_ prefix keeps this out of ordinary runs, where WATCH_ROOT would not be set.
TEST(WatchAsAnotherUser, DISABLED_Watch) {
  const char* root_text = std::getenv("WATCH_ROOT");
  ASSERT_NE(root_text, nullptr);
  const fs::path root = root_text;
  Recorder recorder;
  auto created = Watcher::create(recorder.handler());
  ASSERT_TRUE(created.has_value());
  auto watcher = std::move(*created);
  auto watched = watcher->watch_recursive(root.string());
  ASSERT_TRUE(watched.has_value()) << watched.error().text();
  // One folder was left out, namely locked. Its child inner is not counted, because a folder that
  // cannot be read does not show what it holds.
  EXPECT_EQ(*watched, 1u);
  // These are root and open.
  EXPECT_EQ(watcher->watch_count(), 2u);

  const std::string file = (root / "open" / "new.txt").string();
  write(file);
  EXPECT_TRUE(recorder.saw_event(WatchChange::Create, {file}, 2s));
  // A new folder this user may not read is passed over without an error.
  ASSERT_EQ(::mkdir((root / "open" / "shut").c_str(), 0), 0);
  // Made after shut, so events from later show that the watcher carried on past the unreadable
  // folder.
  fs::create_directory(root / "open" / "later");
  const std::string later = (root / "open" / "later" / "l.txt").string();
  for (int attempt = 0; attempt < 20 && !recorder.saw_path(later, 100ms); ++attempt) write(later);
  EXPECT_TRUE(recorder.saw_path(later, 1s));
  fs::permissions(root / "open" / "shut", fs::perms::owner_all, fs::perm_options::replace);
  for (const auto& item : recorder.items()) EXPECT_FALSE(std::holds_alternative<WatchError>(item));
}

}  // namespace
}  // namespace os
