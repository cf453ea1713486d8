// The CLIPBOARD selection on a real X server: our owner thread read by
// xclip, xclip's content read by our watcher, INCR both ways, a slow owner,
// the owning program and the sequence number.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "os/clipboard/owner.h"
#include "os/clipboard/sequence.h"
#include "os/clipboard/watcher.h"
#include "os/process.h"
#include "support/display.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "support/xclip.h"

// After our own headers: Xlib's Status macro would take base::Status apart.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace {

using namespace std::chrono_literals;
namespace oc = os::clipboard;
using Bytes = std::vector<std::uint8_t>;

// Moves clipboard content between the program's owner and watcher and the separate program xclip,
// on one X server shared by the suite. A watcher is opened before the content changes, then a test
// waits for the change, opens the offer and reads a target. Content read from the owner goes
// through xclip, so the two sides are not checked merely against each other. RawOwner stands in
// for an owner that breaks the usual rules, which neither xclip nor ClipboardOwner does.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class ClipboardGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto display = test_support::TestDisplay::start({.width = 640, .height = 480, .session_bus = false});
    ASSERT_TRUE(display) << display.error();
    // Static raw pointers keep the server and the home alive across the tests, and
    // TearDownTestSuite deletes them, the home first.
    display_ = std::move(*display).release();
    home_ = new test_support::TempHome("os-clipboard");
    // The code under test takes its display from this environment, so it works on the private
    // server and not on a desktop's clipboard.
    home_->set("DISPLAY", display_->display());
  }
  static void TearDownTestSuite() {
    delete home_;
    delete display_;
  }

  static os::Env& env() { return home_->env(); }

  // A failure comes back as text that starts with "failed", so a test can expect a refusal with a
  // plain comparison.
  static std::string clipboard(std::string_view target) {
    auto pasted = test_support::xclip_paste(display_->display(), target);
    return pasted ? *pasted : "failed: " + pasted.error();
  }
  static void copy_with_xclip(std::string_view text) {
    auto copied = test_support::xclip_copy(display_->display(), text);
    ASSERT_TRUE(copied) << copied.error();
  }

  static std::unique_ptr<oc::ClipboardWatcher> watcher() {
    auto stop = oc::WatchStop::make();
    EXPECT_TRUE(stop);
    auto opened = oc::ClipboardWatcher::open(env(), *stop);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
    return opened ? std::move(*opened) : nullptr;
  }

  static inline test_support::TestDisplay* display_ = nullptr;
  static inline test_support::TempHome* home_ = nullptr;
};

TEST_F(ClipboardGui, TheOwnerServesItsTargetsToOtherPrograms) {
  oc::ClipboardOwner owner(env());
  ASSERT_TRUE(owner.own({{"UTF8_STRING", bytes_of("Grüße")}, {"image/png", bytes_of("PNG!")}}, true));
  EXPECT_TRUE(owner.owns());
  // The three targets of the protocol come first, followed by the offered ones in the order they
  // were given.
  EXPECT_EQ(clipboard("TARGETS"), "TARGETS\nTIMESTAMP\nMULTIPLE\nUTF8_STRING\nimage/png\n");
  EXPECT_EQ(clipboard("UTF8_STRING"), "Grüße");
  EXPECT_EQ(clipboard("image/png"), "PNG!");
  // STRING was not offered, and the owner does not convert its UTF-8 text for it.
  EXPECT_TRUE(clipboard("STRING").starts_with("failed"));

  // Another program takes the clipboard: our content is gone.
  copy_with_xclip("theirs");
  // The owner's thread hears of the loss some time after xclip has taken over, so the test waits
  // up to a second before it judges.
  test_support::eventually([&] { return !owner.owns(); }, 1s);
  EXPECT_FALSE(owner.owns());
  EXPECT_EQ(clipboard("UTF8_STRING"), "theirs");
}

TEST_F(ClipboardGui, ALargeTargetGoesOutInPieces) {
  std::string big(3 * 1024 * 1024, 'x');
  // A letter that changes every 977 bytes marks the position, 'p' at 977 for instance, so a piece
  // lost or swapped shows in the content and not just in the length.
  for (std::size_t i = 0; i < big.size(); i += 977) big[i] = static_cast<char>('a' + i % 26);
  oc::ClipboardOwner owner(env());
  ASSERT_TRUE(owner.own({{"UTF8_STRING", bytes_of(big)}}, true));
  const std::string back = clipboard("UTF8_STRING");
  EXPECT_EQ(back.size(), big.size());
  // Compared as a bool, so a failure does not print two strings of 3 MB.
  EXPECT_TRUE(back == big);
}

TEST_F(ClipboardGui, TheWatcherHearsAChangeAndReadsWhatIsOffered) {
  auto w = watcher();
  ASSERT_TRUE(w);
  // Taken before the copy, as the number is meaningful only in comparison with a later one.
  const auto before = oc::clipboard_sequence_number();
  copy_with_xclip("Grüße\nzwei");
  ASSERT_TRUE(w->wait_for_change());
  const auto after = w->sequence_now();
  EXPECT_NE(after, before);
  EXPECT_NE(after, 0u);

  auto offer = w->open_with_retry();
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_TRUE(offer->has("UTF8_STRING"));
  EXPECT_FALSE(offer->has("image/png"));
  auto text = w->read_target("UTF8_STRING", 100);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text_of(*text), "Grüße\nzwei");
  // xclip serves from a forked child: the program is still found.
  EXPECT_EQ(w->owner_executable(), "xclip");
  // The text has 12 bytes, since ü and ß take two each, so a limit of 11 is one too few.
  EXPECT_EQ(w->read_target("UTF8_STRING", 11).error(), "clipboard:too-large");
  // Reading, even a refused read, does not count as a change.
  EXPECT_EQ(w->sequence_now(), after);
}

TEST_F(ClipboardGui, TheWatcherReadsInPiecesAndStopsAtTheLimit) {
  auto w = watcher();
  ASSERT_TRUE(w);
  const std::string big(2 * 1024 * 1024 + 5, 'q');
  oc::ClipboardOwner owner(env());
  ASSERT_TRUE(owner.own({{"UTF8_STRING", bytes_of(big)}, {"x-empty", {}}}, true));
  ASSERT_TRUE(w->wait_for_change());
  ASSERT_TRUE(w->open_with_retry());
  // The limit is inclusive: a value of exactly that many bytes is read, and one byte less refuses
  // it.
  auto whole = w->read_target("UTF8_STRING", big.size());
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), big.size());
  EXPECT_EQ(w->read_target("UTF8_STRING", big.size() - 1).error(), "clipboard:too-large");
  // An empty value is answered with the same error as one over the limit.
  EXPECT_EQ(w->read_target("x-empty", 10).error(), "clipboard:too-large");
  // A target that the owner does not offer gives a failed read and not a size error.
  EXPECT_EQ(w->read_target("image/png", 10).error(), "clipboard:read-failed");
  // Our own program owns it now.
  EXPECT_EQ(w->owner_executable(), "test_os_clipboard_gui");
}

// An owner of raw Xlib that answers as no well-behaved owner does: "text"
// with a value of another type, "image/png" with an INCR announcement of
// 30 MB that it would send into whatever property of the requestor is
// deleted next.
class RawOwner {
 public:
  explicit RawOwner(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    // The round trip makes the ownership effective before the constructor returns. The connection
    // is used by one thread at a time: here first, then by serve(), and after the join by the
    // destructor.
    XSync(display_, False);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawOwner() {
    // The thread has to be joined before the window and the connection go, because serve() uses
    // both until it sees the flag.
    stop_ = true;
    thread_.join();
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  // How many times a requestor deleted an announcement, which starts a transfer.
  int transfers_started() const { return started_; }

 private:
  void serve() {
    const Atom targets = XInternAtom(display_, "TARGETS", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    const Atom png = XInternAtom(display_, "image/png", False);
    const Atom incr = XInternAtom(display_, "INCR", False);
    std::vector<std::pair<Window, Atom>> announced;
    while (!stop_) {
      // Xlib may already have read events into its own queue, so the queue is asked first; a poll
      // of the socket alone would miss them.
      if (XPending(display_) == 0) {
        // The timeout of 20 ms lets the loop look at stop_ again when no event arrives.
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&fd, 1, 20);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
        for (const auto& [window, property] : announced) {
          // Just a deletion of the very property that carried an announcement, on the same window,
          // counts as the start of a transfer.
          if (window == event.xproperty.window && property == event.xproperty.atom) ++started_;
        }
        continue;
      }
      if (event.type != SelectionRequest) continue;
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XEvent reply{};
      // The reply repeats the request's fields, which is how the requestor matches it. A property
      // of None, set below for other targets, means refusal.
      reply.xselection = {SelectionNotify, 0, True, display_, request.requestor, request.selection, request.target,
                          request.property, request.time};
      if (request.target == targets) {
        // Xlib takes 32-bit property items as an array of long, even where long has 64 bits.
        const long atoms[] = {static_cast<long>(targets), static_cast<long>(utf8), static_cast<long>(png)};
        XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms), 3);
      } else if (request.target == utf8) {
        const char latin[] = "latin";
        // The value is typed STRING although UTF8_STRING was asked for.
        XChangeProperty(display_, request.requestor, request.property, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(latin), 5);
      } else if (request.target == png) {
        // Events on the requestor's window are selected before the announcement is written, so
        // that its deletion cannot be missed.
        XSelectInput(display_, request.requestor, PropertyChangeMask);
        const long size = 30'000'000;
        XChangeProperty(display_, request.requestor, request.property, incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        announced.emplace_back(request.requestor, request.property);
      } else {
        reply.xselection.property = None;
      }
      // Sent after the property is in place, because the requestor reads it as soon as it is
      // notified.
      XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
      XFlush(display_);
    }
  }

  Display* display_;
  Window window_ = None;
  Atom clipboard_ = None;
  std::thread thread_;
  // Atomic, since the test's thread sets it while serve() reads it. The thread starts in the
  // constructor's body, when this and the counter are already initialised although they are
  // declared after it.
  std::atomic<bool> stop_{false};
  std::atomic<int> started_{0};
};

TEST_F(ClipboardGui, AnOversizedTransferIsNeverStartedAndAValueOfAnotherTypeIsRefused) {
  auto w = watcher();
  ASSERT_TRUE(w);
  {
    RawOwner owner(display_->display());
    ASSERT_TRUE(w->wait_for_change());
    auto offer = w->open_with_retry();
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_TRUE(offer->has("image/png"));
    // The limit is 20 MiB and the announcement says 30,000,000 bytes, so the size is refused from
    // the announcement alone.
    auto picture = w->read_target("image/png", 20'971'520);
    ASSERT_FALSE(picture);
    EXPECT_EQ(picture.error(), "clipboard:too-large");
    auto other_type = w->read_target("UTF8_STRING", 100);
    ASSERT_FALSE(other_type) << text_of(*other_type);
    // The five bytes would fit the limit; it is the type of the property that makes the read fail.
    EXPECT_EQ(other_type.error(), "clipboard:read-failed");
    // Later requests delete nothing the owner is waiting on.
    ASSERT_TRUE(w->open_with_retry());
    EXPECT_EQ(owner.transfers_started(), 0);
  }
  // The raw owner is gone by now, and the same watcher must still hear and read an ordinary
  // change.
  copy_with_xclip("after the refusals");
  ASSERT_TRUE(w->wait_for_change());
  ASSERT_TRUE(w->open_with_retry());
  auto text = w->read_target("UTF8_STRING", 100);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text_of(*text), "after the refusals");
}

TEST_F(ClipboardGui, ASlowOwnerIsBusyPastTheRetries) {
  struct Case {
    std::chrono::milliseconds delay;
    bool busy;
  };
  // The two delays lie on either side of the patience of open_with_retry(): replies after 100 ms
  // still arrive in time, those after 200 ms do not.
  for (const Case c : {Case{200ms, true}, Case{100ms, false}}) {
    SCOPED_TRACE(c.delay.count());
    auto w = watcher();
    ASSERT_TRUE(w);
    oc::ClipboardOwner slow(env(), {.reply_delay = c.delay, .thread_name = "slow-owner"});
    ASSERT_TRUE(slow.own({{"UTF8_STRING", bytes_of("slow")}}, true));
    ASSERT_TRUE(w->wait_for_change());
    auto offer = w->open_with_retry();
    if (c.busy) {
      ASSERT_FALSE(offer);
      EXPECT_EQ(offer.error(), "clipboard:busy");
    } else {
      ASSERT_TRUE(offer) << offer.error();
      EXPECT_TRUE(offer->has("UTF8_STRING"));
    }
  }
}

TEST_F(ClipboardGui, AStopEndsTheWait) {
  auto stop = oc::WatchStop::make();
  ASSERT_TRUE(stop);
  // Opened by hand and not through watcher(), because the test needs the stop object itself.
  auto w = oc::ClipboardWatcher::open(env(), *stop);
  // Checked before the thread starts, since leaving the test with a thread not joined would end
  // the program.
  ASSERT_TRUE(w);
  std::thread later([stop = *stop] {
    // The stop comes while the watcher is already waiting.
    std::this_thread::sleep_for(50ms);
    stop->signal();
  });
  // False tells a stop apart from a change, for which the wait returns true.
  EXPECT_FALSE((*w)->wait_for_change());
  later.join();
}

TEST_F(ClipboardGui, WithoutADisplayNothingOpens) {
  test_support::TempHome other("os-clipboard-nodisplay");
  other.set("DISPLAY", ":999");
  auto stop = oc::WatchStop::make();
  ASSERT_TRUE(stop);
  EXPECT_EQ(oc::ClipboardWatcher::open(other.env(), *stop).error(), "clipboard:listener-failed");
  oc::ClipboardOwner owner(other.env());
  // Constructing an owner reports nothing; the missing display shows when it is asked to own.
  EXPECT_EQ(owner.own({{"UTF8_STRING", bytes_of("x")}}, true).error(), "clipboard:listener-failed");
}

}  // namespace
