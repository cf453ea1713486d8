/*
 * Starts a private D-Bus daemon and fake services on it as child processes, each owned by an
 * object whose destructor kills it. Every start function returns only once its child has shown it
 * is ready: the daemon by printing its address, a mock by owning its bus name, the portal by
 * printing a line. Tests then talk to the services through the gdbus tool and compare its printed
 * output. The services are given the bus address but do not keep the bus alive, so the caller must
 * hold the bus for as long as they are in use.
 */
#include "support/bus_stand_ins.h"

#include <chrono>

#include "support/display.h"
#include "support/test_paths.h"

namespace test_support {

// Debian's interpreter: dbusmock is a Debian package.
constexpr char kPython[] = "/usr/bin/python3";

base::Result<std::unique_ptr<PrivateBus>> PrivateBus::start() {
  std::unique_ptr<PrivateBus> bus(new PrivateBus());
  os::SpawnOptions options;
  options.program = "dbus-daemon";
  // The daemon stays in the foreground, so the spawned process is the one to kill later, and it
  // prints its address on descriptor 1, the pipe read below.
  options.args = {"--session", "--nofork", "--nosyslog", "--print-address=1"};
  options.stdout_mode = os::Stdio::Pipe;
  auto daemon = os::spawn(options);
  if (!daemon) return base::fail("cannot start dbus-daemon: " + daemon.error());
  auto address = read_line(daemon->stdout_fd(), 10000);
  if (!address || address->empty()) return base::fail("dbus-daemon did not report its address");
  bus->address_ = *address;
  bus->daemon_ = std::move(*daemon);
  return bus;
}

PrivateBus::~PrivateBus() {
  // An object whose start failed early never received a child, hence the check.
  if (daemon_.valid()) os::kill_child_process(daemon_);
}

std::string PrivateBus::call(const std::string& name, const std::string& path, const std::string& method,
                             std::vector<std::string> args) const {
  std::vector<std::string> all{"call", "--address", address_, "--dest", name, "--object-path", path, "--method",
                               method};
  // The method's arguments come last on the gdbus command line, each as one word that gdbus parses
  // as a value.
  all.insert(all.end(), args.begin(), args.end());
  auto out = os::run_with_deadline({.program = "gdbus", .args = std::move(all)}, std::chrono::seconds(10));
  // A program that could not run, one without an exit status and one that reported an error all
  // give the same word. It cannot be mistaken for a reply, since gdbus prints replies as a tuple
  // in parentheses.
  if (!out || !out->status || !out->status->success()) return "failed";
  return out->stdout_bytes;
}

bool PrivateBus::has_owner(const std::string& name) const {
  // gdbus prints a reply of one boolean as a tuple with a line end. Both "(false,)" and "failed"
  // differ from it, so a bus that cannot be asked counts as having no owner.
  return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", {name}) ==
         "(true,)\n";
}

base::Result<std::unique_ptr<MockService>> MockService::start(const PrivateBus& bus, std::vector<std::string> args,
                                                              const std::string& bus_name) {
  std::unique_ptr<MockService> mock(new MockService());
  os::SpawnOptions options;
  options.program = kPython;
  options.args = {"-m", "dbusmock"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  // Both variables name the same bus, so the mock finds it whether it connects to the system bus
  // or to the session bus.
  options.env_set = {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
  auto child = os::spawn(options);
  if (!child) return base::fail("cannot start dbusmock: " + child.error());
  // The child is handed over before the wait, so a failure below destroys the mock object and
  // kills the process with it.
  mock->mock_ = std::move(*child);
  // One waiting client instead of a poll: the bus says when the name is taken.
  auto waited = os::run_with_deadline(
      {.program = "gdbus", .args = {"wait", "--address", bus.address(), "--timeout", "15", bus_name}},
      std::chrono::seconds(20));
  // The inner limit of 15 seconds ends before the outer 20, which lets gdbus report its own
  // timeout. Asking the bus afterwards confirms that the name still has an owner.
  if (!waited || !waited->status || !waited->status->success() || !bus.has_owner(bus_name)) {
    return base::fail("dbusmock did not take " + bus_name);
  }
  return mock;
}

base::Result<std::unique_ptr<MockService>> MockService::from_template(const PrivateBus& bus, const std::string& name,
                                                                      const std::string& bus_name) {
  return start(bus, {"--template", name}, bus_name);
}

base::Result<std::unique_ptr<MockService>> MockService::bare(const PrivateBus& bus, const std::string& bus_name,
                                                             const std::string& path, const std::string& interface) {
  // The name is passed twice: once for dbusmock to claim, once for start to wait for.
  return start(bus, {bus_name, path, interface}, bus_name);
}

MockService::~MockService() {
  if (mock_.valid()) os::kill_child_process(mock_);
}

base::Result<std::unique_ptr<PortalStandIn>> PortalStandIn::start(const std::string& bus_address,
                                                                  std::vector<std::string> args) {
  std::unique_ptr<PortalStandIn> stand_in(new PortalStandIn());
  stand_in->address_ = bus_address;
  os::SpawnOptions options;
  options.program = kPython;
  // The script is run from the source tree, so the tests need no installed copy.
  options.args = {std::string(PLOVARIX_SOURCE_DIR) + "/tests/support/portal_stand_in.py"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env_set = {{"DBUS_SESSION_BUS_ADDRESS", bus_address}};
  options.stdout_mode = os::Stdio::Pipe;
  auto child = os::spawn(options);
  if (!child) return base::fail("cannot start the portal stand-in: " + child.error());
  stand_in->child_ = std::move(*child);
  auto ready = read_line(stand_in->child_.stdout_fd(), 15000);
  // The line must be exactly READY; a timeout, an early exit or any other text fails the start,
  // and the child already stored is killed with the object.
  if (!ready || *ready != "READY") return base::fail("the portal stand-in did not start");
  return stand_in;
}

PortalStandIn::~PortalStandIn() {
  if (child_.valid()) os::kill_child_process(child_);
}

std::string PortalStandIn::control(const std::string& method, std::vector<std::string> args) const {
  // The method name is appended to the control interface's prefix, so callers pass just "Press",
  // for example. Output and failure follow the same convention as PrivateBus::call.
  std::vector<std::string> all{"call",          "--address",  address_, "--dest", "org.freedesktop.portal.Desktop",
                               "--object-path", "/stand_in", "--method", "org.plovarix.PortalStandIn." + method};
  all.insert(all.end(), args.begin(), args.end());
  auto out = os::run_with_deadline({.program = "gdbus", .args = std::move(all)}, std::chrono::seconds(10));
  if (!out || !out->status || !out->status->success()) return "failed";
  return out->stdout_bytes;
}

}  // namespace test_support
