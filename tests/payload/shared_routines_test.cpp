/*
 * Exercises routines that pass work between threads or over bounded channels, plus a text encoder.
 * The channel tests choose a small capacity so that one send fills it, which makes the waiting,
 * cancelling and overflow paths reachable without a consumer. The watch tests send events through
 * the filter and then drain the channel to see what got through. The preview test registers jobs
 * by hand and checks both the registry and the signal after a release.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "payload/shared_routines.h"

namespace {

using namespace std::chrono;

TEST(SendUntilAccepted, AcceptsWhenRoom) {
  auto [tx, rx] = base::bounded_channel<int>(1);
  std::atomic<bool> cancel{false};
  EXPECT_TRUE(payload::send_until_accepted(tx, cancel, 5));
  EXPECT_EQ(rx.try_recv(), 5);
}

TEST(SendUntilAccepted, FlagSetWhileFullEndsWithinOneSleep) {
  auto [tx, rx] = base::bounded_channel<int>(1);
  std::atomic<bool> cancel{false};
  // This send takes the single slot, and nothing reads from `rx`, so the next send can end only
  // through the flag.
  ASSERT_TRUE(payload::send_until_accepted(tx, cancel, 1));
  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(40));
    cancel = true;
  });
  const auto start = steady_clock::now();
  auto result = payload::send_until_accepted(tx, cancel, 2);
  const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start).count();
  setter.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "file-search:cancelled");
  EXPECT_GE(elapsed, 40);
  EXPECT_LT(elapsed, 40 + 15 + 40);  // at most one 15 ms sleep after the flag, plus scheduling slack
}

TEST(SendUntilAccepted, DroppedReceiverFailsAtOnce) {
  // Holding the pair on the heap lets `reset` destroy the receiver while the copied sender stays
  // usable. The channel has room, so the failure comes from the lost receiver and not from a full
  // queue.
  auto pair = std::make_unique<std::pair<base::Sender<int>, base::Receiver<int>>>(base::bounded_channel<int>(1));
  base::Sender<int> tx = pair->first;
  pair.reset();
  std::atomic<bool> cancel{false};
  EXPECT_EQ(payload::send_until_accepted(tx, cancel, 1).error(), "file-search:cancelled");
}

TEST(EncodeUtf16le, Bytes) {
  EXPECT_EQ(payload::encode_utf16le_bytes("a\xC3\xA9"), (std::vector<std::uint8_t>{0x61, 0x00, 0xE9, 0x00}));
  // A character beyond U+FFFF becomes a surrogate pair: U+1F600 gives D83D DE00, each unit written
  // low byte first.
  EXPECT_EQ(payload::encode_utf16le_bytes("\xF0\x9F\x98\x80"), (std::vector<std::uint8_t>{0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_TRUE(payload::encode_utf16le_bytes("").empty());
}

TEST(ForwardWatchEvent, FiltersOwnFolderExclusionsAndAccess) {
  auto [tx, rx] = base::bounded_channel<payload::WatchEvent>(8);
  std::atomic<bool> missed{false};
  payload::IndexerWatchContext context{&tx, "/data/index", [](const std::filesystem::path& p) {
                                         return p.string().starts_with("/excluded");
                                       },
                                       &missed};
  const auto event = [](std::vector<std::filesystem::path> paths, payload::WatchKind kind = payload::WatchKind::Modify,
                        bool rescan = false) {
    payload::WatchEvent e;
    e.kind = kind;
    e.paths = std::move(paths);
    e.rescan = rescan;
    return e;
  };
  payload::forward_watch_event(context, event({"/data/index/index.sqlite-wal"}));
  payload::forward_watch_event(context, event({"/data/index-old/x"}));  // a sibling, not inside
  payload::forward_watch_event(context, event({"/excluded/a"}));
  // One path outside the filtered folders is enough to keep the event, and it is forwarded with
  // both paths.
  payload::forward_watch_event(context, event({"/data/index/x", "/home/u/y"}));
  // The rescan mark gets an event through even though its path is excluded.
  payload::forward_watch_event(context, event({"/excluded/a"}, payload::WatchKind::Modify, true));
  payload::forward_watch_event(context, event({"/home/u/y"}, payload::WatchKind::Access));
  payload::forward_watch_event(context, event({}));
  std::vector<std::size_t> sizes;
  while (auto e = rx.try_recv()) sizes.push_back(e->paths.size());
  // Of seven events four arrive, in order: the sibling (1 path), the mixed one (2), the rescan (1)
  // and the one without paths (0). Own folder, exclusion and access events are dropped, and a
  // filtered event does not count as missed.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2, 1, 0}));
  EXPECT_FALSE(missed);
}

TEST(ForwardWatchEvent, FullChannelSetsMissedFlag) {
  auto [tx, rx] = base::bounded_channel<payload::WatchEvent>(1);
  std::atomic<bool> missed{false};
  payload::IndexerWatchContext context{&tx, "/data", {}, &missed};
  payload::WatchEvent e;
  e.paths = {"/a"};
  payload::forward_watch_event(context, e);
  EXPECT_FALSE(missed);
  // The first event still occupies the single slot, so this one cannot be queued. The flag records
  // the loss instead of blocking the caller.
  payload::forward_watch_event(context, e);
  EXPECT_TRUE(missed);
}

TEST(ReleasePreviewJob, RemovesAndWakesRunningJob) {
  payload::PreviewJobRegistry registry;
  auto signal = std::make_shared<base::OneShotSignal>();
  // The watch must be taken before the signal is moved into the registry, since the local pointer
  // is empty afterwards.
  auto watch = signal->watch();
  registry.entries()["job-1"] = {true, std::move(signal)};
  registry.entries()["job-2"] = {false, nullptr};
  payload::release_preview_job(registry, "missing");
  EXPECT_EQ(registry.entries().size(), 2u);
  payload::release_preview_job(registry, "job-1");
  EXPECT_EQ(registry.entries().count("job-1"), 0u);
  // A zero timeout means the release must already have raised the signal by the time it returned.
  EXPECT_TRUE(base::OneShotSignal::wait(watch, milliseconds(0)));
  registry.poison();
  // On a poisoned registry the release leaves the entry in place and does not throw.
  payload::release_preview_job(registry, "job-2");
  EXPECT_EQ(registry.entries().count("job-2"), 1u);
}

}  // namespace
