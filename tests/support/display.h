#pragma once
// GUI suites run on a display of their own: Xvfb on a display number it
// picks itself (so parallel suites never meet), with a private session bus.
// Everything stops with the object.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "os/process.h"
#include "support/temp_home.h"

namespace test_support {

struct DisplayOptions {
  int width = 1920;
  int height = 1040;
  bool session_bus = true;
  // A bus that lets every user connect (as a misconfigured one would), to
  // show that the program's own checks refuse peers of other users.
  bool bus_for_every_user = false;
  // openbox managing the display from the start, stopped with it.
  bool window_manager = false;
};

class TestDisplay {
 public:
  static base::Result<std::unique_ptr<TestDisplay>> start(DisplayOptions options = {});
  ~TestDisplay();

  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_address_; }

  // What a GUI child needs: the display, the bus, software rendering.
  std::vector<std::pair<std::string, std::string>> environment() const;

  // The standard output of a short program run on this display, or
  // "failed" when it could not run or did not succeed.
  std::string run(const std::string& program, std::vector<std::string> args) const;
  // openbox managing this display, started and seen to own the root window.
  base::Result<os::Child> start_window_manager() const;

 private:
  TestDisplay() = default;
  os::Child xvfb_;
  os::Child bus_;
  std::string display_;
  std::string bus_address_;
  // Removed after the bus has gone (members go after the destructor body).
  std::unique_ptr<TempDir> bus_folder_;
  // Stopped first, while the display still runs.
  std::optional<os::Child> window_manager_;
};

// Reads one line (without its end) from `fd` within `timeout_ms`.
base::Result<std::string> read_line(int fd, int timeout_ms);

}  // namespace test_support
