// The watcher's events on their way to the indexer, and the bounded send
// that waits while its channel is full.
#include <gtest/gtest.h>

#include <thread>

#include "native_runtime/file_search/index/watch_events.h"
#include "support/fake_env.h"

namespace {

namespace fsearch = native_runtime::file_search;
using std::chrono::milliseconds;

// A channel with room takes the value on the first try. The zero sleeps checked at the end show
// that the try comes before any wait, so an uncontended send costs no delay.
TEST(SendUntilAccepted, AcceptsWhenRoom) {
  test_support::FakeEnv env;
  auto [tx, rx] = base::bounded_channel<int>(1);
  std::atomic<bool> cancel{false};
  EXPECT_TRUE(fsearch::send_until_accepted(env, tx, cancel, 5));
  EXPECT_EQ(rx.try_recv(), 5);
  EXPECT_EQ(env.clock().sleeps_started(), 0);
}

TEST(SendUntilAccepted, WaitsWhileFullAndTheFlagEndsItAfterTheWaitUnderWay) {
  test_support::FakeEnv env;
  auto [tx, rx] = base::bounded_channel<int>(1);
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(fsearch::send_until_accepted(env, tx, cancel, 1));
  base::Status result = base::ok();
  // The send runs on its own thread because nothing drains the channel, and the fake clock moves
  // just when the test advances it.
  std::thread sender([&] { result = fsearch::send_until_accepted(env, tx, cancel, 2); });
  // Full: it waits 15 ms, tries again, and waits again.
  ASSERT_TRUE(env.clock().wait_for_sleep(1));
  env.clock().advance(milliseconds(14));
  // After 14 of the 15 ms the first sleep is still under way, so no second one may have started.
  EXPECT_EQ(env.clock().sleeps_started(), 1);
  env.clock().advance(milliseconds(1));
  ASSERT_TRUE(env.clock().wait_for_sleep(2));
  // The flag set meanwhile ends the send when the wait under way is over.
  cancel = true;
  // The flag was set after the second sleep had begun, so it goes unseen until these 15 ms have
  // passed.
  env.clock().advance(milliseconds(15));
  // The join must come before `result` is read, since the other thread writes it.
  sender.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "file-search:cancelled");
  // Still two sleeps: the flag is looked at before a third wait. The channel then holds the 1
  // alone, so the cancelled 2 was not slipped in.
  EXPECT_EQ(env.clock().sleeps_started(), 2);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_FALSE(rx.try_recv());
}

TEST(SendUntilAccepted, DroppedReceiverFailsAtOnce) {
  test_support::FakeEnv env;
  // Both ends live in a heap pair so that the receiver can be destroyed while a copy of the sender
  // lives on. The cancel flag stays false, yet the error is the same as for a cancel.
  auto pair = std::make_unique<std::pair<base::Sender<int>, base::Receiver<int>>>(base::bounded_channel<int>(1));
  base::Sender<int> tx = pair->first;
  pair.reset();
  std::atomic<bool> cancel{false};
  EXPECT_EQ(fsearch::send_until_accepted(env, tx, cancel, 1).error(), "file-search:cancelled");
}

TEST(ForwardWatchEvent, FiltersOwnFolderExclusionsAndAccess) {
  // Room for 8 against seven events, so the missed flag can be raised by nothing but a wrong
  // result.
  auto [tx, rx] = base::bounded_channel<fsearch::WatchEvent>(8);
  std::atomic<bool> missed{false};
  fsearch::IndexerWatchContext context{&tx, "/data/index", [](const std::filesystem::path& p) {
                                         return p.string().starts_with("/excluded");
                                       },
                                       &missed};
  const auto event = [](std::vector<std::filesystem::path> paths, fsearch::WatchKind kind = fsearch::WatchKind::Modify,
                        bool rescan = false) {
    fsearch::WatchEvent e;
    e.kind = kind;
    e.paths = std::move(paths);
    e.rescan = rescan;
    return e;
  };
  fsearch::forward_watch_event(context, event({"/data/index/index.sqlite-wal"}));
  fsearch::forward_watch_event(context, event({"/data/index-old/x"}));  // a sibling, not inside
  fsearch::forward_watch_event(context, event({"/excluded/a"}));
  // One path outside the own folder is enough: the event goes on whole, with both paths.
  fsearch::forward_watch_event(context, event({"/data/index/x", "/home/u/y"}));
  // The rescan mark carries the event through although its path is excluded; without the mark the
  // same path was dropped above.
  fsearch::forward_watch_event(context, event({"/excluded/a"}, fsearch::WatchKind::Modify, true));
  fsearch::forward_watch_event(context, event({"/home/u/y"}, fsearch::WatchKind::Access));
  fsearch::forward_watch_event(context, event({}));
  std::vector<std::size_t> sizes;
  while (auto e = rx.try_recv()) sizes.push_back(e->paths.size());
  // In order: the sibling folder (1), the mixed event (2), the rescan (1) and the event without
  // paths (0).
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2, 1, 0}));
  EXPECT_FALSE(missed);
}

TEST(ForwardWatchEvent, FullChannelSetsMissedFlag) {
  auto [tx, rx] = base::bounded_channel<fsearch::WatchEvent>(1);
  std::atomic<bool> missed{false};
  fsearch::IndexerWatchContext context{&tx, "/data", {}, &missed};
  fsearch::WatchEvent e;
  e.paths = {"/a"};
  fsearch::forward_watch_event(context, e);
  EXPECT_FALSE(missed);
  // The first event still fills the one place. Nobody receives here, so a forward that waited for
  // room would hang the test; it has to return and leave the loss in the flag.
  fsearch::forward_watch_event(context, e);
  EXPECT_TRUE(missed);
}

}  // namespace
