#pragma once
// A PulseAudio server of the test's own on a private socket, with null sinks
// to play on. Its home and runtime folders are the test's, so nothing of the
// user's sound setup is touched. Everything stops with the object.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "os/process.h"
#include "support/temp_home.h"

namespace test_support {

struct NullSink {
  std::string name;
  int channels = 2;
};

class PulseServer {
 public:
  static base::Result<std::unique_ptr<PulseServer>> start(std::vector<NullSink> sinks);
  ~PulseServer();

  // What PULSE_SERVER names for clients.
  const std::string& address() const { return address_; }
  // A socket path where no server listens, for the no-server cases.
  std::string absent_address() const;

  // `pactl` against this server; its standard output, or "failed".
  std::string pactl(std::vector<std::string> args) const;

 private:
  PulseServer() = default;
  std::unique_ptr<TempDir> folder_;
  os::Child server_;
  std::string address_;
};

}  // namespace test_support
