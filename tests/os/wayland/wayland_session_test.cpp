// Screen capture and the clipboard on a real Wayland compositor (headless
// sway): the compositor's own pixels through screencopy and through the
// desktop portal, the selection read through data control as wl-copy sets it,
// and our own content pasted by wl-paste.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include "image_codec/image.h"
#include "image_codec/png.h"
#include "native_runtime/core/screen_picker/screen.h"
#include "os/capture/portal_screenshot.h"
#include "os/capture/wayland_screen.h"
#include "os/clipboard/owner.h"
#include "os/clipboard/sequence.h"
#include "os/clipboard/watcher.h"
#include "support/bus_stand_ins.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "support/wayland_session.h"

namespace {

using namespace std::chrono_literals;
namespace oc = os::clipboard;
using Bytes = std::vector<std::uint8_t>;

constexpr char kBackground[] = "#3366cc";
constexpr char kPlainText[] = "text/plain;charset=utf-8";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class WaylandSession : public ::testing::Test {
 protected:
  // One compositor serves the whole suite. If it cannot run here, the reason is kept in skipped_
  // and SetUp turns it into a skip for each test. If the start itself fails, the assertion leaves
  // this function with session_ still null, and SetUp then fails each test.
  static void SetUpTestSuite() {
    skipped_ = test_support::WaylandSession::unavailable();
    if (!skipped_.empty()) return;
    auto session = test_support::WaylandSession::start({.width = 800, .height = 600, .background = kBackground});
    ASSERT_TRUE(session) << session.error();
    // Ownership moves to the raw static pointer; TearDownTestSuite deletes it.
    session_ = std::move(*session).release();
    home_ = new test_support::TempHome("os-wayland");
    // The session's variables go into the temporary home's environment, so code handed env() finds
    // this compositor and not the desktop the tests run on.
    for (const auto& [name, value] : session_->environment()) home_->set(name, value);
    // Comes after the loop, so that a DISPLAY among the session's variables cannot survive and
    // lead the readers to an X server.
    home_->set("DISPLAY", std::nullopt);
  }
  static void TearDownTestSuite() {
    // Both pointers are still null after a skipped suite, which delete accepts. They are reset so
    // that a repeated run in the same process does not start with dangling ones.
    delete home_;
    delete session_;
    home_ = nullptr;
    session_ = nullptr;
  }
  void SetUp() override {
    // The skip has to come first: session_ is null in a skipped suite too, and the assertion below
    // would report that as a failure.
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;
    ASSERT_TRUE(session_) << "no compositor";
  }

  // Usable only once SetUp has passed, since home_ is null without a session.
  static os::Env& env() { return home_->env(); }

  // Waits in a thread of its own for the next change, up to `limit`.
  static bool change_within(oc::ClipboardWatcher& watcher, const std::shared_ptr<oc::WatchStop>& stop,
                            std::chrono::milliseconds limit) {
    // Written by the waiting thread and polled by this one, hence atomic.
    std::atomic<bool> changed{false};
    std::thread waiter([&] { changed = watcher.wait_for_change(); });
    const bool seen = test_support::eventually([&] { return changed.load(); }, limit);
    // On a timeout the waiter is still blocked in wait_for_change; without the signal the join
    // below would hang.
    if (!seen) stop->signal();
    waiter.join();
    // Read again after the join instead of returning `seen`, so a change that arrives between the
    // last poll and the stop still counts.
    return changed;
  }

  // Empty means the suite can run; otherwise it is the text shown with each skip.
  static inline std::string skipped_;
  static inline test_support::WaylandSession* session_ = nullptr;
  static inline test_support::TempHome* home_ = nullptr;
};

TEST_F(WaylandSession, ScreencopyReturnsTheCompositorsPixels) {
  auto layout = os::capture::wayland_screen_layout(env());
  ASSERT_TRUE(layout);
  EXPECT_TRUE(layout->screencopy);
  ASSERT_EQ(layout->outputs.size(), 1u);
  EXPECT_EQ(layout->bounds, (base::PhysicalRect{0, 0, 800, 600}));
  auto pixels = os::capture::read_wayland_screen_bgra(env(), layout->bounds);
  ASSERT_TRUE(pixels);
  // Four bytes a pixel without row padding, 1,920,000 in all. Asserted before the loop, which
  // reads up to i + 3.
  ASSERT_EQ(pixels->size(), std::size_t{800} * 600 * 4);
  const auto bgr = test_support::bgr_of(kBackground);
  // Mismatches are counted and checked once, so a wrong picture gives one failure and not up to
  // 480,000.
  std::size_t other = 0;
  for (std::size_t i = 0; i < pixels->size(); i += 4) {
    // Pixels are in B, G, R, A order: #3366cc is stored as 204, 102, 51, and the alpha must be
    // opaque.
    if ((*pixels)[i] != bgr[0] || (*pixels)[i + 1] != bgr[1] || (*pixels)[i + 2] != bgr[2] || (*pixels)[i + 3] != 255) {
      ++other;
    }
  }
  EXPECT_EQ(other, 0u);
}

TEST_F(WaylandSession, AnAreaPastTheOutputsReadsBlackThere) {
  // The area covers x 700 to 899 and y 500 to 699, while the output ends at 800 by 600. Only its
  // top left quarter, 100 by 100, shows the background.
  auto pixels = os::capture::read_wayland_screen_bgra(env(), {700, 500, 200, 200});
  ASSERT_TRUE(pixels);
  const auto bgr = test_support::bgr_of(kBackground);
  // Coordinates are relative to the area, whose rows are 200 pixels wide. (50, 50) is screen pixel
  // (750, 550) at byte 40,200; (150, 150) is (850, 650), outside the output.
  const auto at = [&](int x, int y) { return pixels->data() + (std::size_t(y) * 200 + x) * 4; };
  EXPECT_EQ(at(50, 50)[0], bgr[0]);
  EXPECT_EQ(at(50, 50)[2], bgr[2]);
  EXPECT_EQ(at(150, 150)[0], 0);
  EXPECT_EQ(at(150, 150)[1], 0);
  EXPECT_EQ(at(150, 150)[2], 0);
}

TEST_F(WaylandSession, TheColourPickerReadsTheCompositorsPixels) {
  namespace sp = native_runtime::core::screen_picker;
  auto bounds = sp::screen_picker_bounds(env());
  ASSERT_TRUE(bounds) << bounds.error();
  EXPECT_EQ(bounds->x, 0);
  EXPECT_EQ(bounds->y, 0);
  EXPECT_EQ(bounds->width, 800u);
  EXPECT_EQ(bounds->height, 600u);
  auto sample = sp::screen_color_sample(env(), 400, 300);
  ASSERT_TRUE(sample) << sample.error();
  std::string upper = kBackground;
  // The picker writes its hex digits in upper case, so #3366cc is expected as #3366CC. The cast is
  // needed because toupper is undefined for negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(sample->hex, upper);
  // At the corner, the part past the outputs is black.
  auto corner = sp::screen_color_sample(env(), 799, 599);
  ASSERT_TRUE(corner) << corner.error();
  EXPECT_EQ(corner->hex, upper);
  // Byte offset of the sample's last pixel, at three bytes each. Around (799, 599), the output's
  // last pixel, it falls past the right and bottom edges, while `hex` still gives the colour of
  // the pixel asked for.
  const std::size_t last = (sp::kSamplePixels - 1) * 3;
  EXPECT_EQ(corner->pixels[last], 0);
  EXPECT_EQ(corner->pixels[last + 2], 0);
}

TEST_F(WaylandSession, WithoutAWaylandDisplayNothingIsRead) {
  // A home of its own, so removing the variables leaves the environment shared by the other tests
  // alone.
  test_support::TempHome bare("os-wayland-bare");
  bare.set("WAYLAND_DISPLAY", std::nullopt);
  bare.set("DISPLAY", std::nullopt);
  auto layout = os::capture::wayland_screen_layout(bare.env());
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error(), os::capture::WaylandCaptureError::NoDisplay);
}

TEST_F(WaylandSession, ThePortalsScreenshotIsTheCompositorsPicture) {
  // The desktop's picture, as a portal backend takes it.
  test_support::TempDir folder("portal-shot");
  const std::string picture = (folder.path() / "screen.png").string();
  ASSERT_NE(session_->run("grim", {picture}), "failed");
  // Runs on the session's own bus, where env() leads the caller. The object has to stay in scope
  // until portal_screenshot has returned.
  auto portal = test_support::PortalStandIn::start(session_->bus_address(), {"--screenshot", picture});
  ASSERT_TRUE(portal) << portal.error();
  auto png = os::capture::portal_screenshot(env(), 30s);
  ASSERT_TRUE(png) << int(png.error());
  auto image = image_codec::decode_png(*png, image_codec::DecodeLimits{});
  ASSERT_TRUE(image) << image.error();
  auto rgba = image_codec::to_rgba8(std::move(*image));
  EXPECT_EQ(rgba.width, 800u);
  EXPECT_EQ(rgba.height, 600u);
  // Row 300, column 400, so byte (300 * 800 + 400) * 4 = 961,600. The decoded image is RGBA, which
  // is why the indexes into `bgr` run backwards below.
  const std::uint8_t* centre = rgba.pixels.data() + (std::size_t{300} * rgba.width + 400) * 4;
  const auto bgr = test_support::bgr_of(kBackground);
  EXPECT_EQ(centre[0], bgr[2]);
  EXPECT_EQ(centre[1], bgr[1]);
  EXPECT_EQ(centre[2], bgr[0]);
}

TEST_F(WaylandSession, APortalScreenshotTheUserRefusesIsRefused) {
  auto portal = test_support::PortalStandIn::start(session_->bus_address(), {"--refuse-screenshot"});
  ASSERT_TRUE(portal) << portal.error();
  auto png = os::capture::portal_screenshot(env(), 30s);
  ASSERT_FALSE(png);
  // A refusal has its own error value, so callers can tell it from other portal failures.
  EXPECT_EQ(png.error(), os::capture::PortalError::Refused);
}

TEST_F(WaylandSession, TheWatcherReadsWhatWlCopySets) {
  // The same stop goes to the watcher and to change_within, whose signal on a timeout has to reach
  // this watcher's wait.
  auto stop = oc::WatchStop::make();
  ASSERT_TRUE(stop);
  auto watcher = oc::ClipboardWatcher::open(env(), *stop);
  ASSERT_TRUE(watcher) << watcher.error();
  // Read before the copy, as the value the changed sequence is compared with.
  const std::uint32_t before = (*watcher)->sequence_now();
  // A Wayland selection lasts only as long as the client offering it, so wl-copy stays in the
  // foreground and is kept running while its text is read.
  ASSERT_TRUE(session_->keep("wl-copy", {"--foreground", "--type", kPlainText, "näher am Meer"}));
  ASSERT_TRUE(change_within(**watcher, *stop, 10s));
  EXPECT_NE((*watcher)->sequence_now(), before);
  auto offer = (*watcher)->open_with_retry();
  ASSERT_TRUE(offer);
  ASSERT_TRUE(offer->has(kPlainText));
  auto text = (*watcher)->read_target(kPlainText, 1024);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text_of(*text), "näher am Meer");
  // Larger than allowed, and a type nobody offers.
  auto small = (*watcher)->read_target(kPlainText, 4);
  // The text is 14 bytes in UTF-8, as ä takes two. With a limit of 4 the read fails as a whole and
  // does not return the first four bytes.
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), "clipboard:too-large");
  // Data control does not tell which client set the selection, so there is no executable to name.
  EXPECT_FALSE((*watcher)->owner_executable());
}

TEST_F(WaylandSession, OurContentIsPastedByOthersUntilSomeoneCopies) {
  oc::ClipboardOwner owner(env(), {.thread_name = "test-owner"});
  // One content offered under two types. The image bytes need not be a real picture, since only
  // the type's name is looked at below.
  ASSERT_TRUE(owner.own({{kPlainText, bytes_of("from the history")}, {"image/png", bytes_of("not a picture")}}, true));
  EXPECT_TRUE(owner.owns());
  EXPECT_EQ(session_->run("wl-paste", {"--no-newline", "--type", kPlainText}), "from the history");
  // The types are expected in the order they were given to own().
  EXPECT_EQ(session_->run("wl-paste", {"--list-types"}), std::string(kPlainText) + "\nimage/png\n");
  ASSERT_TRUE(session_->keep("wl-copy", {"--foreground", "someone else"}));
  // The new selection reaches the earlier owner as an event on its own thread, so the loss is
  // polled for and not expected at once.
  EXPECT_TRUE(test_support::eventually([&] { return !owner.owns(); }, 10s));
  owner.stop();
}

}  // namespace
