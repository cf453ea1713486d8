// The whole road as root: the program installs the accelerator for a user
// under a temporary root and starts the service host itself (no systemd
// here); a client running as that user connects the way accelerated
// indexing does, through the host, which starts the service on demand, and
// the service stops when the client goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "native_runtime/file_search/accelerator/environment_settings.h"
#include "native_runtime/file_search/accelerator/identity.h"
#include "native_runtime/file_search/accelerator/install.h"
#include "native_runtime/file_search/accelerator/relaunch_action.h"
#include "os/process.h"
#include "os/services/host_start.h"
#include "os/services/service_wire.h"
#include "os/system_env.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/stand_ins.h"
#include "support/temp_home.h"

namespace native_runtime::file_search::accelerator {
namespace {

namespace fs = std::filesystem;
namespace services = os::services;
using namespace std::chrono_literals;

constexpr std::string_view kSid = "S-1-22-1-1000";

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Gone, or ended and waiting for a parent that is not this test to reap it.
bool process_ended(pid_t pid) {
  if (!process_exists(pid)) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'Z');
}

// The host the installer started, found through its socket and ended with
// the test.
class StartedHost {
 public:
  explicit StartedHost(const fs::path& socket) {
    auto fd = services::connect_packet_socket(socket);
    ucred peer{};
    socklen_t length = sizeof peer;
    if (fd && ::getsockopt(fd->get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) pid_ = peer.pid;
  }
  ~StartedHost() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    test_support::eventually([&] { return !process_exists(pid_); }, 10s);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "installing needs root";
    if (services::systemd_is_init({})) GTEST_SKIP() << "the host would be systemd's";
    use_base(dir_.path());
  }
  // Every folder of the installation under `base`.
  void use_base(const fs::path& base) {
    fs::create_directories(base / "host");
    settings_.install.accelerator_root = base / "programs" / "PlovArix" / "FileSearch";
    settings_.install.service_socket = base / "host" / "run" / "host.sock";
    settings_.install.host_start.registry_folder = base / "host" / "registry";
    settings_.install.host_start.unit_folder = base / "units";
    settings_.service.run_folder = base / "search-run";
    settings_.install.polkit_actions_folder = base / "polkit-actions";
  }

  // Install, a client of the user through the host and the service it
  // starts, then removal, which ends the host the install started.
  void run_whole_road();

  // The test build of the program run as root, its places stood in through
  // the environment.
  int run_program(std::string_view switch_name) {
    os::SpawnOptions options;
    options.program = PLOVARIX_DESKTOP_PROBE_EXE;
    options.args = {std::string(switch_name), std::string(kSid)};
    options.env_set = {
        {std::string(test_support::kAcceleratorRootVariable), settings_.install.accelerator_root.string()},
        {std::string(test_support::kServiceHostSocketVariable), settings_.install.service_socket.string()},
        {std::string(test_support::kServiceRegistryVariable), settings_.install.host_start.registry_folder.string()},
        {std::string(test_support::kServiceUnitFolderVariable), settings_.install.host_start.unit_folder.string()},
        {std::string(test_support::kSearchRunFolderVariable), settings_.service.run_folder.string()},
        {std::string(test_support::kPolkitActionFolderVariable), settings_.install.polkit_actions_folder.string()}};
    auto ran = os::run_with_deadline(options, 60s);
    EXPECT_TRUE(ran);
    return ran && ran->status && ran->status->code ? *ran->status->code : -1;
  }

  test_support::TempDir dir_{"accelerator-end-to-end", test_support::TempDir::Entry::EveryUser};
  SwitchSettings settings_;
};

void EndToEnd::run_whole_road() {
  ASSERT_EQ(run_program(kInstallSwitch), 0);
  // The polkit action of the elevated relaunch, for the program's own path.
  const std::string executable = fs::canonical(PLOVARIX_DESKTOP_PROBE_EXE).string();
  const fs::path action = settings_.install.polkit_actions_folder / (relaunch_action_id(executable) + ".policy");
  ASSERT_TRUE(fs::exists(action));
  const std::string policy = test_support::read_text(action);
  EXPECT_NE(policy.find("<annotate key=\"org.freedesktop.policykit.exec.path\">" + executable + "</annotate>"),
            std::string::npos)
      << policy;
  EXPECT_NE(policy.find("<annotate key=\"org.freedesktop.policykit.exec.allow_gui\">true</annotate>"),
            std::string::npos);
  EXPECT_EQ(fs::status(action).permissions() & fs::perms::all, fs::perms(0644));
  StartedHost host(settings_.install.service_socket);
  ASSERT_GT(host.pid(), 0);
  EXPECT_EQ(::getsid(host.pid()), host.pid());
  EXPECT_FALSE(fs::exists(settings_.install.host_start.unit_folder));
  os::SystemEnv program_env([] {
    os::SystemEnv::Options options;
    options.executable = PLOVARIX_DESKTOP_PROBE_EXE;
    return options;
  }());
  EXPECT_TRUE(verify_accelerator_install(program_env, settings_.install, kSid));

  os::SpawnOptions client;
  client.program = "setpriv";
  client.args = {"--reuid", "1000", "--regid", "1000", "--clear-groups", PLOVARIX_ACCELERATOR_PEER_EXE,
                 "installed-client", settings_.install.service_socket.string(), settings_.service.run_folder.string()};
  auto ran = os::run_with_deadline(client, 60s);
  ASSERT_TRUE(ran);
  std::istringstream lines(ran->stdout_bytes);
  std::string word;
  pid_t service_pid = 0;
  lines >> word >> service_pid;
  ASSERT_EQ(word, "connected") << ran->stdout_bytes;
  ASSERT_GT(service_pid, 0) << ran->stdout_bytes;
  lines >> word;
  EXPECT_EQ(word, "closed");

  // The host reaps its service: once the process is gone its status is final.
  auto service = open_accelerator_service(settings_.install, kSid, services::kServiceQueryStatus);
  ASSERT_TRUE(service);
  EXPECT_TRUE(test_support::eventually([&] { return !process_exists(service_pid); }, 12s));
  services::ServiceStatus status;
  test_support::eventually(
      [&] {
        auto queried = accelerator::query_service_status(*service);
        if (queried) status = *queried;
        return queried && status.current_state == services::kStopped;
      },
      12s);
  EXPECT_EQ(status.current_state, services::kStopped);
  EXPECT_EQ(status.win32_exit_code, 0u);
  EXPECT_EQ(status.process_id, 0u);

  ASSERT_EQ(run_program(kUninstallSwitch), 0);
  EXPECT_FALSE(fs::exists(*installation_folder(settings_.install, kSid)));
  // The last installation gone, the host the install started goes too, its
  // socket with it.
  EXPECT_TRUE(test_support::eventually([&] { return process_ended(host.pid()); }, 15s));
  EXPECT_FALSE(fs::exists(settings_.install.service_socket));
  EXPECT_FALSE(fs::exists(action));
}

TEST_F(EndToEnd, AUserConnectsToItsInstalledServiceWhichStopsWithTheClient) { run_whole_road(); }

TEST(RelaunchAction, OnePolicyPerExecutablePath) {
  const auto text = relaunch_action_text("/opt/a&b/<plovarix>");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(">/opt/a&amp;b/&lt;plovarix&gt;</annotate>"), std::string::npos) << *text;
  EXPECT_NE(text->find("<action id=\"" + relaunch_action_id("/opt/a&b/<plovarix>") + "\">"), std::string::npos);
  EXPECT_EQ(relaunch_action_id("/usr/bin/plovarix-desktop").size(),
            std::string_view("com.plovarix.desktop.elevated-relaunch-").size() + 16);
  EXPECT_NE(relaunch_action_id("/usr/bin/plovarix-desktop"), relaunch_action_id("/opt/plovarix-desktop"));
  EXPECT_FALSE(relaunch_action_text("relative/path"));
  EXPECT_FALSE(relaunch_action_text("/with\nnewline"));
}

TEST_F(EndToEnd, SocketPathsLongerThanASocketAddressHolds) {
  fs::path deep = dir_.path();
  while (deep.native().size() < 160) deep /= "a-deep-temporary-folder";
  fs::create_directories(deep);
  for (fs::path at = deep; at != dir_.path(); at = at.parent_path()) fs::permissions(at, fs::perms(0755));
  use_base(deep);
  ASSERT_GT(settings_.install.service_socket.native().size(), 108u);
  run_whole_road();
}

}  // namespace
}  // namespace native_runtime::file_search::accelerator
