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

class DummyXorg {
 public:
  static base::Result<std::unique_ptr<DummyXorg>> start();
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
