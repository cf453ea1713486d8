// The clipboard on a Wayland desktop without data control: the watcher and
// the owner go through what the shell's focused windows hear and set, and
// nothing else is tried. No compositor runs: the Env names a Wayland display
// that is not there, so no data control is offered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "os/clipboard/focused.h"
#include "os/clipboard/owner.h"
#include "os/clipboard/sequence.h"
#include "os/clipboard/watcher.h"
#include "support/eventually.h"
#include "support/fake_env.h"

namespace {

using namespace std::chrono_literals;
namespace oc = os::clipboard;
using Bytes = std::vector<std::uint8_t>;

// Plays the shell: holds a selection, answers its types and bytes.
class StandInFocused final : public oc::FocusedClipboard {
 public:
  // An empty optional means the shell gave no answer, which differs from an empty list, the answer
  // when nothing is held. After stop_answering() the watcher has to turn the former into
  // "clipboard:busy".
  std::optional<std::vector<std::string>> types() override {
    std::lock_guard lock(mutex_);
    if (!answering_) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& target : held_) names.push_back(target.name);
    return names;
  }
  // The first target whose name matches exactly is used. The limit is inclusive: 20 bytes pass
  // with a max_bytes of 20 and fail with 19. An oversized target is an error and is not cut short,
  // and answering_ plays no part here.
  base::Result<Bytes> read(std::string_view type, std::size_t max_bytes) override {
    std::lock_guard lock(mutex_);
    for (const auto& target : held_) {
      if (target.name != type) continue;
      if (target.bytes.size() > max_bytes) return base::fail("clipboard:too-large");
      return target.bytes;
    }
    return base::fail("clipboard:read-failed");
  }
  // Replaces the whole selection and marks it as ours. Unlike copied_elsewhere() it announces no
  // change.
  base::Status own(std::vector<oc::OfferedTarget> targets) override {
    std::lock_guard lock(mutex_);
    held_ = std::move(targets);
    ours_ = true;
    return base::ok();
  }
  bool owns() override {
    std::lock_guard lock(mutex_);
    return ours_;
  }

  // Another program copies.
  void copied_elsewhere(std::vector<oc::OfferedTarget> targets) {
    {
      // The inner scope releases the lock before the change is announced. The mutex is not
      // recursive, so a listener that called types() or read() from within the announcement would
      // otherwise deadlock.
      std::lock_guard lock(mutex_);
      held_ = std::move(targets);
      ours_ = false;
    }
    oc::note_focused_clipboard_change();
  }
  void stop_answering() {
    std::lock_guard lock(mutex_);
    answering_ = false;
  }

 private:
  // Guards the three fields below, because the copier thread changes them while the watcher may be
  // reading from another thread.
  std::mutex mutex_;
  std::vector<oc::OfferedTarget> held_;
  bool ours_ = false;
  bool answering_ = true;
};

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The installed clipboard is global to the process while env_ belongs to one test, so a test that
// needs the shell calls install() before it opens a watcher or an owner.
class FocusedClipboard : public ::testing::Test {
 protected:
  FocusedClipboard() {
    env_.set_variable("XDG_SESSION_TYPE", "wayland");
    env_.set_variable("WAYLAND_DISPLAY", "wayland-not-there");
    env_.set_variable("XDG_RUNTIME_DIR", "/nonexistent/plovarix-runtime");
    env_.set_variable("DISPLAY", std::nullopt);
  }
  ~FocusedClipboard() override { oc::install_focused_clipboard(nullptr); }

  std::shared_ptr<StandInFocused> install() {
    auto shell = std::make_shared<StandInFocused>();
    oc::install_focused_clipboard(shell);
    return shell;
  }

  // wait_for_change() takes no time limit, so it runs on its own thread and the limit is applied
  // from outside. If nothing came in time, the stop is signalled first, since join() would hang on
  // a waiter that is still blocked. The result is read after the join, so a change that arrives
  // just past the limit still counts.
  static bool change_within(oc::ClipboardWatcher& watcher, const std::shared_ptr<oc::WatchStop>& stop,
                            std::chrono::milliseconds limit) {
    std::atomic<bool> changed{false};
    std::thread waiter([&] { changed = watcher.wait_for_change(); });
    const bool seen = test_support::eventually([&] { return changed.load(); }, limit);
    if (!seen) stop->signal();
    waiter.join();
    return changed;
  }

  test_support::FakeEnv env_;
};

TEST_F(FocusedClipboard, TheRoadFollowsTheSession) {
  // Wayland without data control leaves the focused road, while an X11 session with a display gets
  // the selection road.
  EXPECT_EQ(oc::clipboard_watch_road(env_), oc::WatchRoad::FocusedOnly);
  test_support::FakeEnv x11;
  x11.set_variable("XDG_SESSION_TYPE", "x11");
  x11.set_variable("DISPLAY", ":99");
  EXPECT_EQ(oc::clipboard_watch_road(x11), oc::WatchRoad::X11Selection);
}

TEST_F(FocusedClipboard, WithoutTheShellsClipboardNothingListens) {
  auto stop = oc::WatchStop::make();
  ASSERT_TRUE(stop);
  auto watcher = oc::ClipboardWatcher::open(env_, *stop);
  ASSERT_FALSE(watcher);
  EXPECT_EQ(watcher.error(), "clipboard:listener-failed");
}

TEST_F(FocusedClipboard, TheWatcherHearsAndReadsWhatTheShellHears) {
  auto shell = install();
  auto stop = oc::WatchStop::make();
  ASSERT_TRUE(stop);
  auto watcher = oc::ClipboardWatcher::open(env_, *stop);
  ASSERT_TRUE(watcher) << watcher.error();
  // Taken before the copier starts, so the later comparison can't miss its change.
  const auto before = (*watcher)->sequence_now();

  // The 50 ms give the main thread time to enter the wait, so the change normally arrives while it
  // is blocked.
  std::thread copier([&] {
    std::this_thread::sleep_for(50ms);
    shell->copied_elsewhere({{"text/plain;charset=utf-8", bytes_of("hello from elsewhere")}, {"TEXT", bytes_of("x")}});
  });
  EXPECT_TRUE(change_within(**watcher, *stop, 5s));
  copier.join();
  EXPECT_GT((*watcher)->sequence_now(), before);

  auto offer = (*watcher)->open_with_retry();
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_TRUE(offer->has("text/plain;charset=utf-8"));
  EXPECT_TRUE(offer->has("TEXT"));
  auto text = (*watcher)->read_target("text/plain;charset=utf-8", 1024);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, bytes_of("hello from elsewhere"));
  // The text has 20 bytes, so a limit of 4 must give the error and not the first four bytes.
  auto small = (*watcher)->read_target("text/plain;charset=utf-8", 4);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), "clipboard:too-large");
  EXPECT_FALSE((*watcher)->owner_executable());

  shell->stop_answering();
  auto busy = (*watcher)->open_with_retry();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "clipboard:busy");
}

TEST_F(FocusedClipboard, TheStopEndsTheWait) {
  install();
  auto stop = oc::WatchStop::make();
  ASSERT_TRUE(stop);
  auto watcher = oc::ClipboardWatcher::open(env_, *stop);
  ASSERT_TRUE(watcher) << watcher.error();
  std::atomic<bool> done{false};
  // Starts as true so that the final check proves the wait itself returned false.
  std::atomic<bool> changed{true};
  std::thread waiter([&] {
    changed = (*watcher)->wait_for_change();
    done = true;
  });
  // Checks that the wait really blocks before the stop is given; a wait that returned at once
  // would have set done by now.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done.load());
  (*stop)->signal();
  EXPECT_TRUE(test_support::eventually([&] { return done.load(); }, 5s));
  waiter.join();
  EXPECT_FALSE(changed.load());
}

TEST_F(FocusedClipboard, TheOwnerSetsThroughTheShellUntilSomeoneCopies) {
  auto shell = install();
  oc::ClipboardOwner owner(env_, {});
  ASSERT_TRUE(owner.own({{"text/plain;charset=utf-8", bytes_of("ours")}}, false, false));
  EXPECT_TRUE(owner.owns());
  auto held = shell->read("text/plain;charset=utf-8", 100);
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, bytes_of("ours"));
  shell->copied_elsewhere({{"text/plain;charset=utf-8", bytes_of("theirs")}});
  EXPECT_FALSE(owner.owns());
}

}  // namespace
