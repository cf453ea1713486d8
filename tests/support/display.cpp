/*
 * Gives a test its own X server, with a session bus and a window manager on request, and runs
 * programs on it. Start brings them up in order of need: the server reports its display number,
 * the bus its address, and only then can environment() describe both to the window manager.
 * read_line is what makes the waiting reliable, as it blocks on a child's pipe until a whole line
 * arrives or a deadline passes. Other process fixtures use it for the same purpose.
 */
#include "support/display.h"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace test_support {

// Reads byte by byte so that nothing after the line end is taken from the descriptor; the next
// call, or another reader, continues exactly there.
base::Result<std::string> read_line(int fd, int timeout_ms) {
  std::string line;
  // The limit covers the whole line, not each byte, and a steady clock keeps it unaffected by
  // changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // The remainder is cut to whole milliseconds, so less than one left already counts as expired.
    if (left <= 0) return base::fail("timed out reading a line");
    pollfd watch{fd, POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(left));
    // A signal only restarts the loop, which computes the remaining time anew and so does not
    // extend the deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return base::fail("timed out reading a line");
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // At the end of the stream a partly read line is dropped and reported as an error.
    if (n <= 0) return base::fail("the stream ended before a line");
    // An empty line is a success with an empty string, which is why callers that need a value also
    // test empty().
    if (c == '\n') return line;
    line += c;
  }
}

base::Result<std::unique_ptr<TestDisplay>> TestDisplay::start(DisplayOptions options) {
  std::unique_ptr<TestDisplay> display(new TestDisplay());
  os::SpawnOptions xvfb;
  xvfb.program = "Xvfb";
  // -displayfd: the server takes the first free display and reports it.
  xvfb.args = {"-displayfd", "1", "-screen", "0",
               std::to_string(options.width) + "x" + std::to_string(options.height) + "x24", "-nolisten", "tcp",
               "-noreset"};
  xvfb.stdout_mode = os::Stdio::Pipe;
  auto server = os::spawn(xvfb);
  if (!server) return base::fail("cannot start Xvfb: " + server.error());
  auto number = read_line(server->stdout_fd(), 10000);
  if (!number || number->empty()) return base::fail("Xvfb did not report its display");
  // A reported 7 becomes ":7", the form DISPLAY expects.
  display->display_ = ":" + *number;
  display->xvfb_ = std::move(*server);

  if (options.session_bus) {
    os::SpawnOptions bus;
    bus.program = "dbus-daemon";
    bus.args = {"--session", "--nofork", "--nosyslog", "--print-address=1"};
    // This option has an effect only together with session_bus, since the check sits inside that
    // branch.
    if (options.bus_for_every_user) {
      display->bus_folder_ = std::make_unique<TempDir>("bus", TempDir::Entry::EveryUser);
      const std::string folder = display->bus_folder_->path().string();
      const std::string config = folder + "/bus.conf";
      // The stream is a temporary: it closes at the end of this statement, so the file is
      // completely written before the daemon reads it.
      std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>session</type><listen>unix:path="
                            << folder
                            << "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                               "<allow own=\"*\"/></policy></busconfig>\n";
      // The custom configuration replaces --session, while the printed address is still awaited in
      // the same way.
      bus.args = {"--config-file=" + config, "--nofork", "--nosyslog", "--print-address=1"};
    }
    bus.stdout_mode = os::Stdio::Pipe;
    auto daemon = os::spawn(bus);
    if (!daemon) return base::fail("cannot start dbus-daemon: " + daemon.error());
    auto address = read_line(daemon->stdout_fd(), 10000);
    if (!address || address->empty()) return base::fail("dbus-daemon did not report its address");
    display->bus_address_ = *address;
    display->bus_ = std::move(*daemon);
  }
  if (options.window_manager) {
    auto manager = display->start_window_manager();
    // Bus and server already belong to the display object here, so returning the error stops both.
    if (!manager) return base::fail(manager.error());
    display->window_manager_.emplace(std::move(*manager));
  }
  return display;
}

TestDisplay::~TestDisplay() {
  // The bus goes first; the server last.
  if (bus_.valid()) (void)os::kill_child_process(bus_);
  // The check covers a display object whose server never came up.
  if (xvfb_.valid()) (void)os::kill_child_process(xvfb_);
}

std::vector<std::pair<std::string, std::string>> TestDisplay::environment() const {
  std::vector<std::pair<std::string, std::string>> env{
      {"DISPLAY", display_},
      {"GDK_BACKEND", "x11"},
      {"NO_AT_BRIDGE", "1"},
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
  };
  // Without a bus the variable is left out rather than set to an empty address.
  if (!bus_address_.empty()) env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus_address_);
  return env;
}

std::string TestDisplay::run(const std::string& program, std::vector<std::string> args) const {
  auto out = os::run_with_deadline({.program = program, .args = std::move(args), .env_set = environment()},
                                   std::chrono::seconds(10));
  if (!out || !out->status || !out->status->success()) return "failed";
  return out->stdout_bytes;
}

base::Result<os::Child> TestDisplay::start_window_manager() const {
  os::SpawnOptions wm;
  wm.program = "openbox";
  wm.env_set = environment();
  auto started = os::spawn(wm);
  if (!started) return base::fail("openbox: " + started.error());
  for (int i = 0; i < 100; ++i) {
    // xprop prints "window id" only once a window manager has set this property on the root
    // window. The word "failed" from run does not contain it, so a failed query simply counts as
    // not ready yet.
    if (run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos) return started;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Reached after 100 tries with 50 ms between them, so after at least 5 seconds plus the time the
  // xprop runs took.
  return base::fail("openbox did not start");
}

}  // namespace test_support
