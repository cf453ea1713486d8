#pragma once
// Suites of Wayland sessions run on a compositor of their own: headless sway
// on the software renderer, with a solid background of a known colour and a
// private session bus that starts no services (a test puts its stand-ins
// there). sway refuses to run as root, so under
// root it runs as an unprivileged user: PLOVARIX_WAYLAND_TEST_USER names one,
// else the user "plovarix-wayland" is made (without a home) the first time.
// Everything stops with the object.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "os/process.h"
#include "support/gui_process.h"
#include "support/temp_home.h"

namespace test_support {

struct WaylandSessionOptions {
  int width = 1280;
  int height = 720;
  std::string background = "#3366cc";
};

class WaylandSession {
 public:
  // Why no session can start here (a program the suites need is missing), or
  // empty when one can.
  static std::string unavailable();
  static base::Result<std::unique_ptr<WaylandSession>> start(WaylandSessionOptions options = {});
  ~WaylandSession();

  // What a client needs: the compositor, the bus, no X display.
  Environment environment() const;
  // Variables a Wayland client must not inherit from an X11 test run.
  static std::vector<std::string> removed_variables() { return {"DISPLAY", "XAUTHORITY"}; }
  const std::string& bus_address() const { return bus_address_; }
  const std::string& runtime_dir() const { return runtime_dir_; }

  // The standard output of a short program run in the session, or "failed".
  std::string run(const std::string& program, std::vector<std::string> args) const;
  // The compositor's window tree as swaymsg prints it (JSON), or "failed".
  std::string window_tree() const;
  // A program that keeps running (wl-copy serving its content), stopped with the object.
  base::Status keep(const std::string& program, std::vector<std::string> args);

 private:
  WaylandSession() = default;
  std::unique_ptr<TempDir> folder_;
  std::string runtime_dir_;
  std::string socket_;
  std::string bus_address_;
  os::Child bus_;
  os::Child compositor_;
  std::vector<os::Child> kept_;
};

// "#RRGGBB" as blue, green, red.
std::vector<std::uint8_t> bgr_of(const std::string& colour);

}  // namespace test_support
