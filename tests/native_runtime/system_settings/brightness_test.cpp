// Screen brightness on backlight trees made by the test, set through
// python3-dbusmock's logind on a private system bus whose session object
// writes the level into the tree's file, so the road from request to file is
// real.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "native_runtime/system_settings/brightness/brightness.h"
#include "payload/json.h"
#include "support/bus_stand_ins.h"
#include "support/fault_env.h"
#include "support/file_text.h"
#include "support/probe_program.h"
#include "support/seams/system_settings.h"
#include "support/temp_home.h"

namespace {

namespace br = native_runtime::system_settings::brightness;
namespace fs = std::filesystem;
using test_support::MockService;
using test_support::PrivateBus;

constexpr char kLogin[] = "org.freedesktop.login1";
constexpr char kSession[] = "/org/freedesktop/login1/session/auto";

std::vector<std::uint32_t> percent_range() {
  std::vector<std::uint32_t> out;
  // The upper end is included, which makes 101 entries.
  for (std::uint32_t p = 0; p <= 100; ++p) out.push_back(p);
  return out;
}

TEST(BrightnessLevels, ThePercentagesADeviceCanShow) {
  // Each raw level is turned into a rounded percentage: of 7 steps, level 2 is 28.57 and shows as
  // 29, level 3 is 42.86 and shows as 43.
  EXPECT_EQ(br::levels_of(7), (std::vector<std::uint32_t>{0, 14, 29, 43, 57, 71, 86, 100}));
  EXPECT_EQ(br::levels_of(1), (std::vector<std::uint32_t>{0, 100}));
  // From 100 steps on, each whole percent can be reached, so a finer device still gets the list
  // from 0 to 100 and not one entry per step.
  EXPECT_EQ(br::levels_of(1500), percent_range());
  EXPECT_EQ(br::levels_of(100), percent_range());
  EXPECT_EQ(br::levels_of(120000), percent_range());
}

TEST(BrightnessScreens, TheReaderOfTheCollectorsOutput) {
  // Blanks around the list, another member order and an unknown member are all accepted; the
  // writer below puts the members back into a fixed order.
  auto read = br::read_screens(R"( [{"levels":[0,50,100],"id":"a","value":50,"other":1}] )");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (std::vector<br::Screen>{{"a", 50, {0, 50, 100}}}));
  EXPECT_EQ(br::brightness_result_to_json(*read), R"([{"id":"a","value":50,"levels":[0,50,100]}])");
  EXPECT_TRUE(br::read_screens("[]"));
  // In turn: levels missing, a member given twice, 256 as value, 256 as level, a number as id, an
  // object in place of the list, and empty text.
  for (const char* bad : {R"([{"id":"a","value":50}])", R"([{"id":"a","id":"b","value":1,"levels":[]}])",
                          R"([{"id":"a","value":256,"levels":[]}])", R"([{"id":"a","value":1,"levels":[256]}])",
                          R"([{"id":1,"value":1,"levels":[]}])", R"({"id":"a","value":1,"levels":[]})", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(br::read_screens(bad));
  }
}

// Each test builds its own backlight tree under a private root. There is no system bus until
// start_logind provides one, so a test without it sees logind as absent.
class Brightness : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home_.outside().string() + "/no-bus");
    // The hook is set through a free function and so outlives a fixture; this clears whatever was
    // there before.
    br::set_collector_hook_for_testing({});
  }

  // The level is written with a newline, whereas the mock session writes bare digits. The file's
  // text therefore tells which way a change took.
  void device(const std::string& name, std::uint32_t max, std::uint32_t value) {
    const fs::path folder = root_ / "sys/class/backlight" / name;
    fs::create_directories(folder);
    std::ofstream(folder / "max_brightness") << max << "\n";
    std::ofstream(folder / "brightness") << value << "\n";
  }
  std::string file(const std::string& name) {
    return test_support::read_text(root_ / "sys/class/backlight" / name / "brightness");
  }

  // logind with a session object whose SetBrightness runs `code`.
  void start_logind(const std::string& code) {
    bus_ = PrivateBus::start().value();
    logind_ = MockService::from_template(*bus_, "logind", kLogin).value();
    // The code is placed between single quotes in this argument, so it must use double quotes for
    // its own strings.
    ASSERT_NE(bus_->call(kLogin, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddObject",
                         {kSession, "org.freedesktop.login1.Session", "@a{sv} {}",
                          "[('SetBrightness', 'ssu', '', '" + code + "')]"}),
              "failed");
    // Set last, once the session object is there to answer.
    home_.set("DBUS_SYSTEM_BUS_ADDRESS", bus_->address());
  }
  std::string writes_the_file() const {
    // The arguments are those of SetBrightness: the subsystem, the device name and the raw level.
    // The mock thus writes to the very file that the next read looks at.
    return "open(\"" + (root_ / "sys/class/backlight").string() +
           "/\" + args[1] + \"/brightness\", \"w\").write(str(args[2]))";
  }
  std::string calls() const { return bus_->call(kLogin, kSession, "org.freedesktop.DBus.Mock.GetCalls"); }

  base::Result<std::vector<br::Screen>> ask(br::Request request, os::Env* env = nullptr) {
    return br::system_brightness(env ? *env : home_.env(), root_, request);
  }
  // Gives the list as JSON on success, so that a test can compare an answer and an error code in
  // the same way.
  std::string error(br::Request request, os::Env* env = nullptr) {
    auto answer = ask(std::move(request), env);
    return answer ? br::brightness_result_to_json(*answer) : answer.error();
  }

  test_support::TempHome home_{"brightness"};
  fs::path root_ = home_.outside() / "root";
  // Declared before the mock service, so that the service is destroyed first, while its bus still
  // exists.
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<MockService> logind_;
};

TEST_F(Brightness, ReadsEveryDeviceSortedById) {
  EXPECT_EQ(error(br::request::Read{}), "[]");  // no backlight folder
  device("intel_backlight", 1500, 750);
  auto s = ask(br::request::Read{});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, (std::vector<br::Screen>{{"intel_backlight", 50, percent_range()}}));
  device("acpi_video0", 7, 3);
  s = ask(br::request::Read{});
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->size(), 2u);
  // Made second but listed first: the order comes from the id and not from creation. Its level 3
  // of 7 reads as 43.
  EXPECT_EQ((*s)[0].id, "acpi_video0");
  EXPECT_EQ((*s)[0].value, 43u);
  EXPECT_EQ((*s)[0].levels.size(), 8u);
  EXPECT_EQ((*s)[1].id, "intel_backlight");
  // A device whose files cannot be read is left out.
  fs::create_directories(root_ / "sys/class/backlight/broken");
  // This device has no maximum, and its level is no number.
  std::ofstream(root_ / "sys/class/backlight/broken/brightness") << "x\n";
  EXPECT_EQ(ask(br::request::Read{})->size(), 2u);
  // A class folder that cannot be listed reads as no screen.
  fs::remove_all(root_ / "sys/class/backlight");
  std::ofstream(root_ / "sys/class/backlight") << "not a folder";
  EXPECT_EQ(error(br::request::Read{}), "[]");
}

TEST_F(Brightness, SetGoesThroughLogind) {
  device("intel_backlight", 1500, 750);
  device("acpi_video0", 7, 3);
  start_logind(writes_the_file());
  // Refused before anything runs.
  for (const br::Request& r : {br::Request{br::request::Set{"intel_backlight", 101}}, br::Request{br::request::Set{"", 30}},
                               br::Request{br::request::Set{std::string(513, 'x'), 30}},
                               br::Request{br::request::Set{std::string("intel\0backlight", 15), 30}}}) {
    // In turn: a percentage above 100, an empty id, an id of 513 bytes, and an id with a NUL
    // inside. The explicit length of 15 keeps the bytes after that NUL in the string.
    EXPECT_EQ(error(r), "invalid");
  }
  EXPECT_EQ(calls().find("SetBrightness"), std::string::npos) << calls();

  auto s = ask(br::request::Set{"intel_backlight", 30});
  ASSERT_TRUE(s) << s.error();
  // 30 percent of 1500 is 450. The missing newline shows that the session object wrote it.
  EXPECT_EQ(file("intel_backlight"), "450");
  EXPECT_EQ((*s)[1].value, 30u);
  EXPECT_NE(calls().find("'SetBrightness', [<'backlight'>, <'intel_backlight'>, <uint32 450>]"), std::string::npos)
      << calls();
  // A level the device cannot show, an unknown id, and an id of 512 bytes.
  EXPECT_EQ(error(br::request::Set{"acpi_video0", 50}), "write");
  EXPECT_EQ(file("acpi_video0"), "3\n");
  EXPECT_EQ(error(br::request::Set{"x", 30}), "write");
  // 512 bytes pass the length check, so this id fails as an unknown device and not as invalid.
  EXPECT_EQ(error(br::request::Set{std::string(512, 'x'), 30}), "write");
  s = ask(br::request::Set{"acpi_video0", 43});
  ASSERT_TRUE(s) << s.error();
  // 43 percent leads back to raw level 3, the level the device already had; the lost newline
  // proves that a write took place.
  EXPECT_EQ(file("acpi_video0"), "3");
  EXPECT_EQ((*s)[0].value, 43u);
}

TEST_F(Brightness, RefusedByLogindTheFileIsWrittenWhenItCanBe) {
  device("intel_backlight", 1500, 750);
  start_logind("raise dbus.exceptions.DBusException(\"no\", name=\"org.freedesktop.login1.NotInControl\")");
  test_support::FaultEnv read_only(home_.env());
  // Logind refuses and creating the file fails as well, so both ways are closed and the old level
  // has to survive.
  read_only.inject(test_support::FaultEnv::Op::Create, 1, test_support::FaultEnv::Fault::Io);
  EXPECT_EQ(error(br::request::Set{"intel_backlight", 30}, &read_only), "write");
  EXPECT_EQ(file("intel_backlight"), "750\n");
  auto s = ask(br::request::Set{"intel_backlight", 30});
  ASSERT_TRUE(s) << s.error();
  // The newline marks the direct write, which is used because logind still refuses.
  EXPECT_EQ(file("intel_backlight"), "450\n");
  EXPECT_EQ((*s)[0].value, 30u);
}

TEST_F(Brightness, RequestsRunOneAfterTheOther) {
  device("intel_backlight", 1500, 750);
  std::atomic<int> inside{0}, most{0}, entered{0};
  std::atomic<bool> release{false};
  // The hook holds a request inside the collector until released and records how many are in there
  // at once.
  br::set_collector_hook_for_testing([&] {
    const int now = ++inside;
    most = std::max(most.load(), now);
    ++entered;
    entered.notify_all();
    while (!release.load()) release.wait(false);
    --inside;
  });
  std::thread first([&] { EXPECT_TRUE(ask(br::request::Read{})); });
  // Returns once the count has left 0, that is, when the first request is held inside the
  // collector.
  entered.wait(0);
  std::atomic<bool> second_started{false};
  std::thread second([&] {
    second_started = true;
    EXPECT_TRUE(ask(br::request::Read{}));
  });
  while (!second_started.load()) std::this_thread::yield();
  // The second thread is running by now but must not have entered the collector. An overlap that
  // came later would still show in the highest count below.
  EXPECT_EQ(entered.load(), 1);
  // The flag stays set, so the second request passes through the hook without being held.
  release = true;
  release.notify_all();
  first.join();
  second.join();
  EXPECT_EQ(entered.load(), 2);
  EXPECT_EQ(most.load(), 1);
  // The hook refers to local variables of this test, so it must be gone before they are.
  br::set_collector_hook_for_testing({});
}

// The command as the page calls it, through the ipc-probe program.
TEST(BrightnessProgram, TheCommandsChecksComeFirst) {
  test_support::TempHome home("brightness-probe");
  auto env = home.environment();
  env.emplace_back("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home.outside().string() + "/no-bus");
  auto probe = test_support::ProbeProgram::start(env);
  ASSERT_TRUE(probe) << probe.error();
  const auto call = [&](const std::string& window, const std::string& request) {
    return probe->call(window, "system_brightness", R"({"request":)" + request + "}");
  };
  // The value is checked before the device is looked up: the unknown id alone would give the write
  // error, as it does below.
  EXPECT_EQ(call("main", R"({"action":"set","id":"x","value":101})"), R"({"error":"invalid"})");
  EXPECT_EQ(call("file-search-results", R"({"action":"read"})"), R"({"error":"forbidden"})");
  // The same request that is invalid from the main window is forbidden here, so the window is
  // checked before the value.
  EXPECT_EQ(call("file-search-results", R"({"action":"set","id":"x","value":101})"), R"({"error":"forbidden"})");
  EXPECT_EQ(call("main", R"({"action":"set","id":"x","value":30})"), R"({"error":"write"})");
  // Whatever this machine's backlights are, a read answers a list.
  const auto read = payload::Json::parse(call("main", R"({"action":"read","extra":1})"));
  EXPECT_TRUE(read.contains("ok") && read["ok"].is_array()) << read.dump();
  // 256 already fails while the arguments are decoded, unlike 101, which gets as far as the
  // command's own check. Just the start of the message is compared.
  const std::string refused = call("main", R"({"action":"set","id":"x","value":256})");
  EXPECT_TRUE(refused.starts_with(R"({"error":"invalid args `request` for command `system_brightness`: )")) << refused;
  // A set refuses an unknown member, although the read above carries one and is answered.
  EXPECT_TRUE(call("main", R"({"action":"set","id":"x","value":1,"other":2})").starts_with(R"({"error":"invalid args)"));
  EXPECT_TRUE(probe->finish());
}

}  // namespace
