// The virtual screen and 21x21 samples read from a real X server: an Xvfb
// of 1920x1080 with a coloured root and one small window of another colour.
#include <gtest/gtest.h>

#include <chrono>

#include "native_runtime/core/screen_picker/screen.h"
#include "os/process.h"
#include "os/system_env.h"
#include "support/display.h"

#include <X11/Xlib.h>
// Xlib's macros would rewrite our names.
#undef Status

namespace {

namespace sp = ::native_runtime::core::screen_picker;

// The X server, the coloured root and the window are set up once for the whole suite. The tests
// only read the screen, so they can share it in any order.
class ScreenGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto display = test_support::TestDisplay::start({.width = 1920, .height = 1080, .session_bus = false});
    ASSERT_TRUE(display) << display.error();
    // The suite's statics are plain pointers, so ownership is taken over here and given up in
    // TearDownTestSuite.
    display_ = std::move(*display).release();
    os::SystemEnv::Options options;
    options.variables["DISPLAY"] = display_->display();
    env_ = new os::SystemEnv(std::move(options));
    auto root = os::run_with_deadline(
        {.program = "xsetroot", .args = {"-solid", "#0A7FFF"}, .env_set = display_->environment()},
        std::chrono::seconds(10));
    ASSERT_TRUE(root && root->status && root->status->success()) << (root ? root->stderr_bytes : root.error());

    // A 5x5 window of red 255, green 8, blue 16 at (100, 100), placed as is.
    x_ = XOpenDisplay(display_->display().c_str());
    ASSERT_NE(x_, nullptr);
    XSetWindowAttributes attributes{};
    // Keeps a window manager from moving or framing the window, as the tests depend on its exact
    // pixels.
    attributes.override_redirect = True;
    attributes.background_pixel = 0xFF0810;
    const Window w = XCreateWindow(x_, DefaultRootWindow(x_), 100, 100, 5, 5, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(x_, w);
    // Xlib buffers its requests. This waits until the server has handled them, so the window is
    // there before the first sample is taken.
    XSync(x_, False);
  }
  // The connection is closed while its server still runs. It also stays open until now because the
  // server destroys a client's windows when the connection ends. Setup may have stopped early, so
  // x_ can be null.
  static void TearDownTestSuite() {
    if (x_) XCloseDisplay(x_);
    delete env_;
    delete display_;
  }

  // Rows follow one another from the top, 21 pixels of three bytes each. The bytes become ints so
  // that a failed comparison prints numbers.
  static std::vector<int> pixel(const sp::ScreenColorSample& s, int row, int col) {
    const auto* p = s.pixels.data() + (row * 21 + col) * 3;
    return {p[0], p[1], p[2]};
  }

  static inline test_support::TestDisplay* display_ = nullptr;
  // The display reaches the picker through an Env, not the process.
  static inline os::SystemEnv* env_ = nullptr;
  static inline Display* x_ = nullptr;
};

const std::vector<int> kRoot{10, 127, 255};
const std::vector<int> kWindow{255, 8, 16};
// What a sample holds where the block reaches past the screen.
const std::vector<int> kOff{0, 0, 0};

TEST_F(ScreenGui, BoundsAreTheRootWindow) {
  auto bounds = sp::screen_picker_bounds(*env_);
  ASSERT_TRUE(bounds) << bounds.error();
  EXPECT_EQ(*bounds, (sp::ScreenBounds{0, 0, 1920, 1080}));
}

TEST_F(ScreenGui, ASampleIsTheBlockAroundThePoint) {
  // The block reaches ten pixels to each side, here from -5 to 15, so row 5 and column 5 are the
  // screen's first.
  auto s = sp::screen_color_sample(*env_, 5, 5);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->x, 5);
  EXPECT_EQ(s->y, 5);
  EXPECT_EQ(s->width, 21u);
  EXPECT_EQ(s->height, 21u);
  ASSERT_EQ(s->pixels.size(), 1323u);
  EXPECT_EQ(s->hex, "#0A7FFF");
  EXPECT_EQ(s->rgb, "rgb(10, 127, 255)");
  // Its first five rows and columns lie left of and above the screen.
  EXPECT_EQ(pixel(*s, 0, 0), kOff);
  // Column 5 is on the screen but row 4 is y = -1, so being off in one direction is enough for
  // black.
  EXPECT_EQ(pixel(*s, 4, 5), kOff);
  EXPECT_EQ(pixel(*s, 5, 5), kRoot);
  // Covers 490 to 510 and 290 to 310, wholly on the root, so the first and the last pixel both
  // have its colour.
  auto inside = sp::screen_color_sample(*env_, 500, 300);
  ASSERT_TRUE(inside);
  EXPECT_EQ((std::vector<int>(inside->pixels.begin(), inside->pixels.begin() + 3)), kRoot);
  EXPECT_EQ(pixel(*inside, 20, 20), kRoot);

  // The window's corner (100, 100) is row 8, column 8 of a block centred on (102, 102).
  auto w = sp::screen_color_sample(*env_, 102, 102);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->hex, "#FF0810");
  // The block starts at 102 - 10 = 92, so the window's five pixels from 100 to 104 are rows and
  // columns 8 to 12. The checks at 7 and 13 look just outside each edge.
  EXPECT_EQ(pixel(*w, 8, 8), kWindow);
  EXPECT_EQ(pixel(*w, 8, 12), kWindow);
  EXPECT_EQ(pixel(*w, 8, 13), kRoot);
  EXPECT_EQ(pixel(*w, 7, 8), kRoot);
  EXPECT_EQ(pixel(*w, 12, 8), kWindow);
  EXPECT_EQ(pixel(*w, 13, 8), kRoot);
}

TEST_F(ScreenGui, PixelsOffTheScreenAreBlack) {
  // The point itself is index 10 of the block, so index 9 is -1 and off the screen in either
  // direction.
  auto corner = sp::screen_color_sample(*env_, 0, 0);
  ASSERT_TRUE(corner) << corner.error();
  EXPECT_EQ(corner->hex, "#0A7FFF");
  EXPECT_EQ(pixel(*corner, 9, 9), kOff);
  EXPECT_EQ(pixel(*corner, 9, 10), kOff);
  EXPECT_EQ(pixel(*corner, 10, 9), kOff);
  EXPECT_EQ(pixel(*corner, 10, 10), kRoot);
  EXPECT_EQ(pixel(*corner, 20, 20), kRoot);

  // The last pixel of a 1920x1080 screen. Index 10 is still on it, and index 11 would be x = 1920
  // or y = 1080.
  auto far = sp::screen_color_sample(*env_, 1919, 1079);
  ASSERT_TRUE(far);
  EXPECT_EQ(pixel(*far, 10, 10), kRoot);
  EXPECT_EQ(pixel(*far, 10, 11), kOff);
  EXPECT_EQ(pixel(*far, 11, 10), kOff);

  // No part of this block touches the screen. The sample still succeeds, keeps the point as asked
  // and is black at its centre.
  auto outside = sp::screen_color_sample(*env_, -500, 4000);
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->x, -500);
  EXPECT_EQ(outside->y, 4000);
  EXPECT_EQ(outside->hex, "#000000");
  EXPECT_EQ(outside->rgb, "rgb(0, 0, 0)");
}

}  // namespace
