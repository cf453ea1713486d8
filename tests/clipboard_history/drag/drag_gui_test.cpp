// Drag-out on a display of its own: the real shell window and command body
// in the drag driver, a GTK drop target in another program, and the mouse
// driven with xdotool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../store_support.h"
#include "support/display.h"
#include "support/eventually.h"
#include "support/gui_process.h"

#include <X11/Xlib.h>
// Xlib's macros would rewrite our names.
#undef Status
#undef None

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kBinary = fs::path(PLOVARIX_BINARY_DIR) / "tests/clipboard_history/drag";

std::string hex(std::string_view text) {
  return clipboard_test::hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Holds one display, one drop target and one driver per test. The target starts first and both
// must report READY before a test body runs, so the mouse has both windows to work with.
class DragOutGui : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = test_support::TestDisplay::start();
    ASSERT_TRUE(display) << display.error();
    display_ = std::move(*display);
    // Places the target at 400,0, so it spans 400 to 700 across and 0 to 300 down, clear of the
    // driver's window.
    auto target = test_support::Running::start(kBinary / "clipboard-drop-target", {"400", "0"}, env());
    ASSERT_TRUE(target) << target.error();
    target_.emplace(std::move(*target));
    auto target_ready = target_->ready(20s);
    ASSERT_TRUE(target_ready) << target_ready.error();
    auto driver = test_support::Running::start(kBinary / "clipboard-drag-driver", {}, env(), true);
    ASSERT_TRUE(driver) << driver.error();
    driver_.emplace(std::move(*driver));
    auto driver_ready = driver_->ready(30s);
    ASSERT_TRUE(driver_ready) << driver_ready.error();
  }
  // Also runs when SetUp failed halfway, hence the checks on both optionals. The driver is asked
  // to quit and must answer "ok".
  void TearDown() override {
    if (driver_) {
      base::ignore_result(driver_->write("quit\n"), "a driver that is gone is taken down below either way");
      const auto finished = driver_->finish(10s);
      EXPECT_EQ(finished.done(), "ok");
      EXPECT_EQ(finished.glib_complaints(), std::vector<std::string>{}) << finished.errors;
    }
    if (target_) {
      // The target reads no commands and would run until its own timeout, so it is given no time
      // to finish and its DONE line is not checked.
      const auto finished = target_->finish(0ms);
      EXPECT_EQ(finished.glib_complaints(), std::vector<std::string>{}) << finished.errors;
    }
  }

  test_support::Environment env() const {
    auto out = display_->environment();
    for (auto& v : home_.environment()) out.push_back(v);
    return out;
  }
  // The middle part must equal the identifier the driver passes in its AppInfo.
  fs::path drag_folder() const { return home_.state_home() / "com.plovarix.desktop" / "clipboard-drag"; }

  // Gives "0" when storing failed, so the test records the failure and goes on without reading an
  // empty result.
  std::string stored(const std::string& command) {
    EXPECT_TRUE(driver_->write(command + "\n"));
    auto id = driver_->result("id", 20s);
    EXPECT_TRUE(id) << command << ": " << id.error();
    return id ? *id : "0";
  }
  void mouse(std::vector<std::string> args) {
    const auto ran = clipboard_test::run_tool("xdotool", std::move(args), {}, display_->environment());
    EXPECT_EQ(ran.code, 0) << ran.err;
  }
  // The button goes down over no window, so only a running drag loop holds
  // the pointer grabbed.
  bool drag_running() {
    // Uses a connection of its own, because X reports AlreadyGrabbed only when another client
    // holds the pointer.
    Display* display = XOpenDisplay(display_->display().c_str());
    if (!display) return false;
    const int grabbed = XGrabPointer(display, DefaultRootWindow(display), False, 0, GrabModeAsync, GrabModeAsync,
                                     0L, 0L, CurrentTime);
    // A successful grab means no drag is running yet. It is released at once, or the probe itself
    // would keep the coming drag from taking the pointer.
    if (grabbed == GrabSuccess) XUngrabPointer(display, CurrentTime);
    XCloseDisplay(display);
    return grabbed == AlreadyGrabbed;
  }
  bool wait_for_drag() {
    return test_support::eventually([&] { return drag_running(); }, 10s);
  }
  // Returns without waiting for the answer, which for a running drag comes only after the mouse
  // button is let go.
  void start_drag(const std::string& collection, const std::string& id) {
    EXPECT_TRUE(driver_->write("drag " + collection + " " + id + "\n"));
  }
  std::string answer() {
    auto answer = driver_->result("drag", 30s);
    return answer ? *answer : "<no answer: " + answer.error() + ">";
  }
  std::string received() {
    auto received = target_->result("received", 10s);
    return received ? *received : "<nothing received: " + received.error() + ">";
  }
  // Carries the running drag onto the drop target and lets go once the
  // target has answered the drag.
  void drop_on_target() {
    // Steps from 380, left of the target, to 420 and 500 inside it, so the target sees the pointer
    // enter and move.
    for (const char* x : {"380", "420", "500"}) mouse({"mousemove", x, "150"});
    auto over = target_->result("over", 10s);
    EXPECT_TRUE(over) << over.error();
    mouse({"mouseup", "1"});
  }
  // 350,350 lies beyond the driver's window, which ends at 300, and left of the target, which
  // begins at 400. The press has to come before the drag command, since a drag with the button up
  // is answered as not accepted.
  void press_outside_windows() {
    mouse({"mousemove", "350", "350"});
    mouse({"mousedown", "1"});
  }
  // The order matters: button down, drag requested, grab seen, then the moves. Moving before the
  // loop holds the pointer would give the target no drag to see.
  std::string drag_and_drop(const std::string& collection, const std::string& id) {
    press_outside_windows();
    start_drag(collection, id);
    EXPECT_TRUE(wait_for_drag());
    drop_on_target();
    return answer();
  }
  std::vector<fs::path> drag_files() const {
    std::vector<fs::path> out;
    std::error_code error;
    // With the error_code a folder that doesn't exist gives an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(drag_folder(), error)) out.push_back(entry.path());
    return out;
  }

  std::unique_ptr<test_support::TestDisplay> display_;
  test_support::TempHome home_{"clipboard-drag-gui"};
  std::optional<test_support::Running> target_;
  std::optional<test_support::Running> driver_;
};

TEST_F(DragOutGui, ATextArrivesWithCrLfLineEnds) {
  const std::string id = stored("text " + hex("a\nb"));
  EXPECT_EQ(drag_and_drop("history", id), R"({"accepted":true})");
  EXPECT_EQ(received(), "text/plain;charset=utf-8 " + hex("a\r\nb"));
  // A text travels as bytes in the selection, so not even the folder is made.
  EXPECT_FALSE(fs::exists(drag_folder()));
}

TEST_F(DragOutGui, AnImageIsOfferedAsOnePrivateFile) {
  const std::string id = stored("image");
  EXPECT_EQ(drag_and_drop("history", id), R"({"accepted":true})");
  // The file outlives the drop, so its random-looking name can be read from the folder and
  // compared with the URI the target received.
  const auto files = drag_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(received(), "text/uri-list " + hex("file://" + files[0].string() + "\r\n"));
  struct stat info {};
  ASSERT_EQ(::stat(files[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(drag_folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(DragOutGui, ALetGoOverNoDropTargetIsNoCopy) {
  const std::string id = stored("text " + hex("nowhere"));
  press_outside_windows();
  start_drag("history", id);
  ASSERT_TRUE(wait_for_drag());
  // 360,500 is below both windows, which end at 300, so the release finds no target.
  mouse({"mousemove", "360", "500"});
  mouse({"mouseup", "1"});
  EXPECT_EQ(answer(), R"({"accepted":false})");
}

// No press comes first, so the drag must be turned down before the picture is written. An image is
// used because a text would leave no folder in any case.
TEST_F(DragOutGui, WithTheButtonUpNothingIsWritten) {
  const std::string id = stored("image");
  start_drag("history", id);
  EXPECT_EQ(answer(), R"({"accepted":false})");
  EXPECT_FALSE(fs::exists(drag_folder()));
}

TEST_F(DragOutGui, RefusalsBeforeTheLoop) {
  const std::string image = stored("image");
  const std::string files = stored("files");
  // The button stays down through all three refusals. With it up, the answer could be
  // accepted:false, and the refusals would not be reached.
  press_outside_windows();
  start_drag("history", files);
  EXPECT_EQ(answer(), "clipboard:drag-unsupported");

  fs::create_directories(drag_folder());
  for (int i = 0; i < 64; ++i) {
    char name[64];
    // %032x gives the 32 hex digits a drag file name needs, so all 64 files count. One byte each
    // keeps the total small, so it is the number of files that refuses the drag.
    std::snprintf(name, sizeof name, "plovarix-drag-%032x.png", i);
    std::ofstream(drag_folder() / name) << "x";
  }
  start_drag("history", image);
  EXPECT_EQ(answer(), "clipboard:drag-capacity");

  // The full folder has to go first, both to lift the capacity refusal and to free the path for
  // the link.
  fs::remove_all(drag_folder());
  fs::create_directories(home_.root() / "elsewhere");
  fs::create_directory_symlink(home_.root() / "elsewhere", drag_folder());
  start_drag("history", image);
  EXPECT_EQ(answer(), "clipboard:drag-failed");
  EXPECT_TRUE(fs::is_empty(home_.root() / "elsewhere"));
  mouse({"mouseup", "1"});
}

TEST_F(DragOutGui, ASecondDragDuringTheFirstIsBusy) {
  const std::string id = stored("text " + hex("one"));
  press_outside_windows();
  start_drag("history", id);
  ASSERT_TRUE(wait_for_drag());
  start_drag("history", id);
  // The second request is answered while the first still waits for the drop, so the busy answer
  // comes out first and the accepted one after it.
  EXPECT_EQ(answer(), "clipboard:drag-busy");
  drop_on_target();
  EXPECT_EQ(answer(), R"({"accepted":true})");
}

}  // namespace
