// The active window and its owners, the first button and a window's outline,
// on a display of its own: properties set the way a window manager and a
// dialog set them.
#include "os/capture/active_window.h"
#include "os/capture/bounding_shape.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/display.h"

namespace {

// Checks the window queries against a private X server on which the test itself plays the window
// manager and the dialogs. The fixture's own connection creates windows and sets properties, while
// the functions under test get just the display's name. Whatever the test sets must therefore have
// reached the server before a query runs, and set_window() ends with a round trip for that reason.
// Without a display name the queries answer empty or unknown, and setting an outline fails.
class ActiveWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = test_support::TestDisplay::start({.session_bus = false});
    ASSERT_TRUE(display) << display.error();
    display_ = std::move(*display);
    c_ = xcb_connect(display_->display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  void TearDown() override {
    // The connection is null if SetUp stopped before connecting. It is closed here while the
    // server still runs, since display_ is destroyed later with the fixture.
    if (c_) xcb_disconnect(c_);
  }
  xcb_window_t window() {
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    return w;
  }
  void set_window(xcb_window_t on, const char* name, xcb_window_t value) {
    // The 0 asks the server to create the atom if it does not exist yet, which a fresh server may
    // need for these names.
    auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, on, reply->atom, XCB_ATOM_WINDOW, 32, 1, &value);
    std::free(reply);
    xcb_aux_sync();
  }
  // The server handles a connection's requests in order, so once this reply is back the earlier
  // requests have been carried out.
  void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  std::unique_ptr<test_support::TestDisplay> display_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
};

TEST_F(ActiveWindow, FollowsTransientOwnersUpToTheLimit) {
  const auto on = std::optional<std::string>(display_->display());
  EXPECT_TRUE(os::capture::active_window_chain(on, 8).empty());
  const xcb_window_t bar = window();
  const xcb_window_t dialog = window();
  const xcb_window_t inner = window();
  set_window(dialog, "WM_TRANSIENT_FOR", bar);
  set_window(inner, "WM_TRANSIENT_FOR", dialog);
  set_window(root_, "_NET_ACTIVE_WINDOW", inner);
  EXPECT_EQ(os::capture::active_window_chain(on, 8), (std::vector<std::uint64_t>{inner, dialog, bar}));
  // The limit counts the owners that are followed, not the active window itself, so a limit of 1
  // gives two entries.
  EXPECT_EQ(os::capture::active_window_chain(on, 1), (std::vector<std::uint64_t>{inner, dialog}));
  // A property that holds window 0 means that no window is active, the same as no property at all.
  set_window(root_, "_NET_ACTIVE_WINDOW", 0);
  EXPECT_TRUE(os::capture::active_window_chain(on, 8).empty());
  EXPECT_TRUE(os::capture::active_window_chain(std::nullopt, 8).empty());
}

TEST_F(ActiveWindow, ReadsTheFirstButton) {
  const auto on = std::optional<std::string>(display_->display());
  EXPECT_EQ(os::capture::primary_button_held(on), false);
  const std::string press = "DISPLAY=" + display_->display() + " xdotool mousedown 1";
  ASSERT_EQ(std::system(press.c_str()), 0);
  EXPECT_EQ(os::capture::primary_button_held(on), true);
  const std::string release = "DISPLAY=" + display_->display() + " xdotool mouseup 1";
  ASSERT_EQ(std::system(release.c_str()), 0);
  EXPECT_EQ(os::capture::primary_button_held(on), false);
  // Without a display the state is unknown, which is a different answer from a button that is up.
  EXPECT_EQ(os::capture::primary_button_held(std::nullopt), std::nullopt);
}

TEST_F(ActiveWindow, OutlineIsSetAndReadBack) {
  const auto on = std::optional<std::string>(display_->display());
  const xcb_window_t w = window();
  xcb_aux_sync();
  // A window without a shape of its own gives no extents, not its plain 10 by 10 rectangle.
  EXPECT_EQ(os::capture::bounding_shape_extents(on, w), std::nullopt);
  const std::vector<base::PhysicalRect> rects = {{-2, -2, 6, 1}, {-3, -1, 8, 5}, {-2, 4, 6, 1}};
  ASSERT_TRUE(os::capture::set_bounding_shape(on, w, rects));
  // The box around the three: left -3, top -2, right -3 + 8 = 5 and bottom 4 + 1 = 5, so it is 8
  // wide and 7 high.
  EXPECT_EQ(os::capture::bounding_shape_extents(on, w), (base::PhysicalRect{-3, -2, 8, 7}));
  // This id belongs to no window made here, so the server's refusal has to come back as a failure.
  EXPECT_FALSE(os::capture::set_bounding_shape(on, 0x7fffff, rects));
  EXPECT_FALSE(os::capture::set_bounding_shape(std::nullopt, w, rects));
}

}  // namespace
