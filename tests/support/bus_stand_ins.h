#pragma once
// D-Bus stand-ins on a private bus: a dbus-daemon of the test's own (used as
// the system bus or as a session bus), and python3-dbusmock services on it,
// from its templates or as a bare mock object. Everything stops with the
// objects.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "os/process.h"

namespace test_support {

class PrivateBus {
 public:
  static base::Result<std::unique_ptr<PrivateBus>> start();
  ~PrivateBus();
  const std::string& address() const { return address_; }
  // `gdbus call` on this bus; its standard output, or "failed".
  std::string call(const std::string& name, const std::string& path, const std::string& method,
                   std::vector<std::string> args = {}) const;
  bool has_owner(const std::string& name) const;

 private:
  PrivateBus() = default;
  os::Child daemon_;
  std::string address_;
};

class MockService {
 public:
  // `python3 -m dbusmock --template NAME` with `bus` as the system bus.
  static base::Result<std::unique_ptr<MockService>> from_template(const PrivateBus& bus, const std::string& name,
                                                                  const std::string& bus_name);
  // A bare mock object `interface` at `path` owning `bus_name` on `bus`
  // (as a session bus); methods are added through org.freedesktop.DBus.Mock.
  static base::Result<std::unique_ptr<MockService>> bare(const PrivateBus& bus, const std::string& bus_name,
                                                         const std::string& path, const std::string& interface);
  ~MockService();

 private:
  MockService() = default;
  static base::Result<std::unique_ptr<MockService>> start(const PrivateBus& bus, std::vector<std::string> args,
                                                          const std::string& bus_name);
  os::Child mock_;
};

// The desktop portal's stand-in (support/portal_stand_in.py) owning
// org.freedesktop.portal.Desktop on the bus at `bus_address`, with its
// options ("--screenshot", FILE; "--refuse-screenshot"; "--shortcuts").
class PortalStandIn {
 public:
  static base::Result<std::unique_ptr<PortalStandIn>> start(const std::string& bus_address,
                                                            std::vector<std::string> args);
  ~PortalStandIn();
  // One method of its control interface (Bound, Press, Release): gdbus's
  // output, or "failed".
  std::string control(const std::string& method, std::vector<std::string> args = {}) const;

 private:
  PortalStandIn() = default;
  std::string address_;
  os::Child child_;
};

}  // namespace test_support
