// What desktop_session_facilities tells the pages of the session: the roads
// of an X11 session, those of a Wayland one whose compositor, portal and bus
// are not there, and the command lines for a desktop's keyboard settings.
#include <gtest/gtest.h>

#include "app/ipc/bodies/desktop_services.h"
#include "support/fake_env.h"

namespace {

namespace bodies = app::ipc::bodies;

// Each test fills a FakeEnv with the variables of one kind of session, calls
// desktop_session_facilities once and checks the fields it returns. No executable is set here, so
// the commands show the path FakeEnv supplies by itself.
TEST(DesktopSessionFacilities, AnX11SessionHasEveryFacilityOfItsOwn) {
  test_support::FakeEnv env;
  env.set_variable("XDG_SESSION_TYPE", "x11");
  env.set_variable("DISPLAY", ":99");
  env.set_variable("XDG_CURRENT_DESKTOP", "XFCE");
  auto got = bodies::desktop_session_facilities(env);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->session, "x11");
  EXPECT_EQ(got->desktop, "XFCE");
  EXPECT_EQ(got->screen_capture, "x11");
  EXPECT_EQ(got->clipboard, "x11");
  EXPECT_EQ(got->global_shortcuts, "x11");
  EXPECT_EQ(got->capture_command, "/opt/plovarix/plovarix-desktop --capture");
  EXPECT_EQ(got->clipboard_command, "/opt/plovarix/plovarix-desktop --clipboard");
  EXPECT_EQ(got->search_command, "/opt/plovarix/plovarix-desktop --search");
}

// The display, runtime folder and bus address name places that do not exist, so the answer cannot
// depend on the desktop the tests run on. A failed connection is no error: the call still succeeds
// and reports the lesser roads.
TEST(DesktopSessionFacilities, AWaylandSessionWithNothingToAskFallsBackToTheCommandLines) {
  test_support::FakeEnv env;
  env.set_variable("XDG_SESSION_TYPE", "wayland");
  env.set_variable("WAYLAND_DISPLAY", "wayland-not-there");
  env.set_variable("XDG_RUNTIME_DIR", "/nonexistent/plovarix-runtime");
  env.set_variable("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plovarix-bus");
  env.set_variable("XDG_CURRENT_DESKTOP", "GNOME");
  auto got = bodies::desktop_session_facilities(env);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->session, "wayland");
  EXPECT_EQ(got->desktop, "GNOME");
  EXPECT_EQ(got->screen_capture, "none");
  EXPECT_EQ(got->clipboard, "focused");
  EXPECT_EQ(got->global_shortcuts, "command-line");
}

// Inside single quotes a shell takes all characters literally, so the apostrophe of it's has to
// close the quotes, follow as \' and open them again: it'\''s. The option stays outside the quotes
// as a word of its own.
TEST(DesktopSessionFacilities, AProgramPathWithSpacesIsQuoted) {
  test_support::FakeEnv env;
  env.set_variable("XDG_SESSION_TYPE", "x11");
  env.set_executable("/home/user/My Apps/it's/plovarix-desktop");
  auto got = bodies::desktop_session_facilities(env);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->capture_command, "'/home/user/My Apps/it'\\''s/plovarix-desktop' --capture");
}

}  // namespace
