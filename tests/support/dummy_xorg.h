#pragma once
// An Xorg server on the dummy video driver, for what Xvfb does not do: it
// honours the core pointer control and lists and switches configured
// modes. Input hot-plug is off, so only the server's virtual devices exist.
// Xorg takes an absolute -config only from root; as another user start()
// fails and says so. Everything stops with the object.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "os/process.h"
#include "support/temp_home.h"

namespace test_support {

// What the server's one monitor offers beyond the driver's own modes.
struct DummyXorgModes {
  // Monitor modelines as xorg.conf writes them, name first:
  //   "\"1280x720_50\" 74.25 1280 1720 1760 1980 720 725 730 750 +hsync +vsync"
  std::vector<std::string> modelines;
  // The screen's Modes line; the first is shown from the start.
  std::vector<std::string> modes{"1280x720"};
};

class DummyXorg {
 public:
  static base::Result<std::unique_ptr<DummyXorg>> start() { return start(DummyXorgModes{}); }
  static base::Result<std::unique_ptr<DummyXorg>> start(const DummyXorgModes& modes);
  ~DummyXorg();

  const std::string& display() const { return display_; }
  // The standard output of a short X client run on this display, or
  // "failed" when it could not run or did not succeed.
  std::string run(const std::string& program, std::vector<std::string> args) const;

 private:
  DummyXorg() = default;
  std::unique_ptr<TempDir> folder_;
  os::Child server_;
  std::string display_;
};

}  // namespace test_support
