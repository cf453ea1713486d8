// Binding shortcuts through the portal and hearing their presses, against a
// stand-in portal on a private session bus.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "os/portal/global_shortcuts.h"
#include "payload/json.h"
#include "payload/read.h"
#include "support/bus_stand_ins.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using os::portal::GlobalShortcutsClient;

// Collects what the client's callback reports. Presses may arrive while the test thread is
// reading, so both sides take the mutex and the reader gets a copy.
struct Heard {
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> presses;
  void add(const std::string& id, bool pressed) {
    std::lock_guard lock(mutex);
    presses.emplace_back(id, pressed);
  }
  std::vector<std::pair<std::string, bool>> copy() {
    std::lock_guard lock(mutex);
    return presses;
  }
};

class PortalShortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = test_support::PrivateBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
    home_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  }
  void start_portal(std::vector<std::string> args) {
    auto portal = test_support::PortalStandIn::start(bus_->address(), std::move(args));
    ASSERT_TRUE(portal) << portal.error();
    portal_ = std::move(*portal);
  }
  payload::Json bound() const {
    // gdbus prints ('<json>',)
    std::string out = portal_->control("Bound");
    const auto first = out.find('\'');
    const auto last = out.rfind('\'');
    if (first == std::string::npos || last <= first) return payload::Json();
    auto parsed = payload::parse_json(out.substr(first + 1, last - first - 1));
    return parsed ? *parsed : payload::Json();
  }

  // Members are destroyed from the last to the first, so the portal goes before the bus it is
  // connected to, and the bus before the home.
  test_support::TempHome home_{"os-portal"};
  std::unique_ptr<test_support::PrivateBus> bus_;
  std::unique_ptr<test_support::PortalStandIn> portal_;
};

TEST_F(PortalShortcuts, BoundShortcutsReportTheirPressesAndReleases) {
  start_portal({"--shortcuts"});
  Heard heard;
  // The callback refers to `heard`, which is declared before the client and so outlives it.
  auto client = GlobalShortcutsClient::open(home_.env(), [&](const std::string& id, bool down) { heard.add(id, down); });
  ASSERT_TRUE(client) << client.error();
  // Each shortcut is given as id, description and trigger, in that order, as the state read back
  // below shows.
  ASSERT_TRUE((*client)->bind({{"CTRL+ALT+a", "capture", "CTRL+ALT+a"}, {"ALT+F6", "launcher", "ALT+F6"}}, 10s));
  const auto state = bound();
  ASSERT_EQ(state["shortcuts"].size(), 2u);
  EXPECT_EQ(state["shortcuts"][0]["id"], "CTRL+ALT+a");
  EXPECT_EQ(state["shortcuts"][0]["trigger"], "CTRL+ALT+a");
  EXPECT_EQ(state["shortcuts"][1]["description"], "launcher");
  ASSERT_NE(portal_->control("Press", {"CTRL+ALT+a"}), "failed");
  ASSERT_NE(portal_->control("Release", {"CTRL+ALT+a"}), "failed");
  // The signals come over the bus some time after the control calls return, so the test waits for
  // both before it looks at their order.
  ASSERT_TRUE(test_support::eventually([&] { return heard.copy().size() == 2; }, 10s));
  const auto presses = heard.copy();
  EXPECT_EQ(presses[0], (std::pair<std::string, bool>{"CTRL+ALT+a", true}));
  EXPECT_EQ(presses[1], (std::pair<std::string, bool>{"CTRL+ALT+a", false}));
}

TEST_F(PortalShortcuts, ANewSetReplacesTheSessionAndAnEmptyOneClosesIt) {
  start_portal({"--shortcuts"});
  Heard heard;
  auto client = GlobalShortcutsClient::open(home_.env(), [&](const std::string& id, bool down) { heard.add(id, down); });
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE((*client)->bind({{"CTRL+ALT+a", "capture", "CTRL+ALT+a"}}, 10s));
  ASSERT_TRUE((*client)->bind({{"CTRL+ALT+b", "capture", "CTRL+ALT+b"}}, 10s));
  auto state = bound();
  EXPECT_EQ(state["sessions"], 2);
  EXPECT_EQ(state["open"], true);
  ASSERT_EQ(state["shortcuts"].size(), 1u);
  EXPECT_EQ(state["shortcuts"][0]["id"], "CTRL+ALT+b");
  // An empty set is a success that leaves no session open, rather than a session with nothing in
  // it.
  ASSERT_TRUE((*client)->bind({}, 10s));
  EXPECT_EQ(bound()["open"], false);
}

TEST_F(PortalShortcuts, APortalWithoutTheInterfaceOffersNone) {
  // Debian 12's portal (1.16) has no GlobalShortcuts.
  start_portal({"--refuse-screenshot"});
  auto client = GlobalShortcutsClient::open(home_.env(), [](const std::string&, bool) {});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), "no global shortcuts portal");
}

TEST_F(PortalShortcuts, WithoutASessionBusThereIsNoPortal) {
  test_support::TempHome bare("os-portal-bare");
  // Takes the variable away altogether. A second home is needed because SetUp has already put the
  // private bus into `home_`.
  bare.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  auto client = GlobalShortcutsClient::open(bare.env(), [](const std::string&, bool) {});
  ASSERT_FALSE(client);
  // A missing bus has its own message, apart from that of a portal without the interface, so a
  // caller can tell the two apart.
  EXPECT_EQ(client.error(), "the session has no message bus");
}

}  // namespace
