#pragma once
// A session bus of the test's own and a file manager on it that prints each
// call it is given (fake-file-manager), for the suites that reveal files.
#include <string>

#include "os/process.h"
#include "support/display.h"

namespace native_runtime::file_search::test {

class SessionBus {
 public:
  SessionBus() {
    os::SpawnOptions options;
    options.program = "dbus-daemon";
    options.args = {"--session", "--nofork", "--nosyslog", "--print-address=1"};
    options.stdout_mode = os::Stdio::Pipe;
    daemon_ = os::spawn(options).value();
    address_ = test_support::read_line(daemon_.stdout_fd(), 10000).value();
  }
  const std::string& address() const { return address_; }

 private:
  os::Child daemon_;
  std::string address_;
};

class FakeFileManager {
 public:
  // `refusing`: every call is answered with an error.
  explicit FakeFileManager(const SessionBus& bus, bool refusing = false) {
    os::SpawnOptions options;
    options.program = PLOVARIX_FAKE_FILE_MANAGER_EXE;
    options.args = {bus.address()};
    if (refusing) options.args.push_back("refuse");
    options.stdout_mode = os::Stdio::Pipe;
    child_ = os::spawn(options).value();
    ready_ = next_call(10000) == "ready";
  }
  bool ready() const { return ready_; }
  // The next line the file manager printed: "ShowItems <uri>", ...
  std::string next_call(int timeout_ms = 5000) {
    return test_support::read_line(child_.stdout_fd(), timeout_ms).value_or("(none)");
  }

 private:
  os::Child child_;
  bool ready_ = false;
};

}  // namespace native_runtime::file_search::test
