#include "os/services/service_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "os/process.h"
#include "os/services/service_manager.h"
#include "support/service_host.h"
#include "support/temp_home.h"

namespace os::services {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kUserDacl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;CCLCRPWP;;;S-1-22-1-1000)";

class ServiceHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the service host runs as root";
    host_.emplace(dir_.path());
    folders_ = host_->folders();
    ASSERT_TRUE(host_->listening());
  }
  void TearDown() override {
    if (!host_) return;
    const auto served = host_->stop();
    ASSERT_TRUE(served);
    EXPECT_TRUE(*served) << served->error();
  }

  ServiceManager manager() {
    auto opened = open_service_manager(folders_.socket, kManagerConnect | kManagerCreateService);
    EXPECT_TRUE(opened);
    return *opened;
  }

  ServiceHandle create(std::string_view mode, std::string_view name = "probe") {
    ServiceConfig config;
    config.command_line = "\"" + std::string(PLOVARIX_SERVICE_PEER_EXE) + "\" service " + std::string(mode) + " " +
                          std::string(name);
    config.display_name = "Probe";
    auto created = create_service(manager(), name, kServiceAllAccess, config);
    EXPECT_TRUE(created) << (created ? 0 : created.error().code);
    EXPECT_TRUE(set_service_dacl(*created, kUserDacl));
    return *created;
  }

  // Polls the status until `state` (or 12 s pass).
  ServiceStatus wait_for_state(const ServiceHandle& service, std::uint32_t state) {
    ServiceStatus last;
    for (int i = 0; i < 1200; ++i) {
      auto status = query_service_status(service);
      EXPECT_TRUE(status);
      if (!status) return last;
      last = *status;
      if (last.current_state == state) return last;
      std::this_thread::sleep_for(10ms);
    }
    return last;
  }

  std::string call_as(std::uint32_t uid, std::string_view name, std::string_view op) {
    SpawnOptions options;
    options.program = "setpriv";
    const auto id = std::to_string(uid);
    options.args = {"--reuid", id, "--regid", id, "--clear-groups", PLOVARIX_SERVICE_PEER_EXE,
                    "call",    folders_.socket.string(), std::string(name), std::string(op)};
    auto ran = run_with_deadline(options, 20s);
    EXPECT_TRUE(ran);
    if (!ran) return {};
    auto out = ran->stdout_bytes;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  test_support::TempDir dir_{"services", test_support::TempDir::Entry::EveryUser};
  std::optional<test_support::ServiceHostThread> host_;
  HostFolders folders_;
};

TEST_F(ServiceHost, FoldersAreRootOwnedAndTheSocketOpenToEveryUser) {
  struct stat info {};
  ASSERT_EQ(::lstat(folders_.registry_folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, 0u);
  ASSERT_EQ(::lstat(folders_.socket.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);
}

TEST_F(ServiceHost, RecordsKeepTheirConfigAndRefuseBadNames) {
  auto service = create("stop-normal");
  auto config = query_service_config(service);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->config.display_name, "Probe");
  EXPECT_GT(config->bytes_needed, 0u);
  EXPECT_EQ(create_service(manager(), "probe", kServiceAllAccess, config->config).error().code, kServiceExists);
  EXPECT_EQ(create_service(manager(), "../x", kServiceAllAccess, config->config).error().code, kInvalidName);
  EXPECT_EQ(open_service(manager(), "absent", kServiceQueryStatus).error().code, kServiceDoesNotExist);
  EXPECT_EQ(set_service_dacl(service, "D:P(A;;XX;;;SY)").error().code, kInvalidSecurityDescriptor);
  ASSERT_TRUE(delete_service(service));
  EXPECT_EQ(open_service(manager(), "probe", kServiceQueryStatus).error().code, kServiceDoesNotExist);
  EXPECT_FALSE(std::filesystem::exists(folders_.registry_folder / "probe.json"));
}

TEST_F(ServiceHost, CallersGetWhatTheServiceListGrants) {
  create("stop-normal");
  struct Case {
    std::uint32_t uid;
    std::string_view op;
    std::string expected;
  } cases[] = {
      {1000, "query_status", "0"},
      {1000, "query_config", "0"},
      {1000, "change_config", std::to_string(kAccessDenied)},
      {1000, "delete", std::to_string(kAccessDenied)},
      {1000, "open_all", std::to_string(kAccessDenied)},
      {1001, "query_status", std::to_string(kAccessDenied)},
      {1001, "start", std::to_string(kAccessDenied)},
      {1001, "stop", std::to_string(kAccessDenied)},
      {1000, "start", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_as(c.uid, "probe", c.op), c.expected) << c.uid << " " << c.op;
  auto service = *open_service(manager(), "probe", kServiceAllAccess);
  auto running = wait_for_state(service, kRunning);
  EXPECT_EQ(running.current_state, kRunning);
  EXPECT_NE(running.process_id, 0u);
  EXPECT_EQ(call_as(1000, "probe", "stop"), "0");
  EXPECT_EQ(wait_for_state(service, kStopped).win32_exit_code, 0u);
}

TEST_F(ServiceHost, StopControlGivesStopPendingThenStoppedWithZero) {
  auto service = create("stop-normal");
  ASSERT_TRUE(start_service(service));
  EXPECT_EQ(start_service(service).error().code, kServiceAlreadyRunning);
  ASSERT_EQ(wait_for_state(service, kRunning).current_state, kRunning);
  // The answer comes after the service's handler has reported stop-pending.
  auto status = control_service(service, kControlStop);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->current_state == kStopPending || status->current_state == kStopped);
  const auto stopped = wait_for_state(service, kStopped);
  EXPECT_EQ(stopped.current_state, kStopped);
  EXPECT_EQ(stopped.win32_exit_code, 0u);
  EXPECT_EQ(stopped.process_id, 0u);
  EXPECT_EQ(control_service(service, kControlStop).error().code, kServiceNotActive);
}

TEST_F(ServiceHost, ReportedExitCodeAndProcessEndBothStopTheService) {
  auto failing = create("fail-after-start", "failing");
  ASSERT_TRUE(start_service(failing));
  EXPECT_EQ(wait_for_state(failing, kStopped).win32_exit_code, kExceptionInService);

  // A process that ends without a word is stopped too.
  auto silent = create("exit-now", "silent");
  ASSERT_TRUE(start_service(silent));
  const auto ended = wait_for_state(silent, kStopped);
  EXPECT_EQ(ended.current_state, kStopped);
  EXPECT_EQ(ended.win32_exit_code, kProcessAborted);
  // And it can be started again.
  ASSERT_TRUE(start_service(silent));
  EXPECT_EQ(wait_for_state(silent, kStopped).current_state, kStopped);
}

TEST_F(ServiceHost, CommandLineRunsWithoutAShell) {
  ServiceConfig config;
  config.command_line = "\"/bin/sh\" -c \"touch " + (dir_.path() / "ran").string() + "\"";
  auto created = create_service(manager(), "shell", kServiceAllAccess, config);
  ASSERT_TRUE(created);
  ASSERT_TRUE(start_service(*created));
  EXPECT_EQ(wait_for_state(*created, kStopped).current_state, kStopped);
  // The words are the shell's arguments as written: "touch is one word,
  // quotes included, so nothing named `ran` appears.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "ran"));

  config.command_line = "relative/program";
  EXPECT_EQ(change_service_config(*created, config).error().code, kInvalidParameter);
}

TEST_F(ServiceHost, DeleteWhileRunningRemovesTheRecordWhenTheProcessEnds) {
  auto service = create("stop-normal");
  ASSERT_TRUE(start_service(service));
  ASSERT_EQ(wait_for_state(service, kRunning).current_state, kRunning);
  ASSERT_TRUE(delete_service(service));
  EXPECT_EQ(open_service(manager(), "probe", kServiceQueryStatus).error().code, kServiceMarkedForDelete);
  ASSERT_TRUE(control_service(service, kControlStop));
  for (int i = 0; i < 1200 && open_service(manager(), "probe", kServiceQueryStatus).error().code != kServiceDoesNotExist;
       ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(open_service(manager(), "probe", kServiceQueryStatus).error().code, kServiceDoesNotExist);
}

TEST(ServiceHostRole, RecordsSurviveARestartOfTheHost) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service host runs as root";
  test_support::TempDir dir{"services"};
  for (int round = 0; round < 2; ++round) {
    test_support::ServiceHostThread host(dir.path());
    const auto& folders = host.folders();
    auto manager = open_service_manager(folders.socket, kManagerConnect | kManagerCreateService);
    ASSERT_TRUE(manager);
    if (round == 0) {
      ASSERT_TRUE(create_service(*manager, "kept", kServiceAllAccess, ServiceConfig{.command_line = "\"/bin/true\""}));
    } else {
      auto kept = open_service(*manager, "kept", kServiceQueryConfig);
      ASSERT_TRUE(kept);
      EXPECT_EQ(query_service_config(*kept)->config.command_line, "\"/bin/true\"");
    }
    EXPECT_TRUE(*host.stop());
  }
}

TEST(ServiceHostRole, SwitchAndArguments) {
  std::vector<std::string> none{"prog", "--file-search-cleanup"};
  EXPECT_EQ(service_host_main(none), std::nullopt);
  std::vector<std::string> bad{"prog", "--platform-service-host", "--registry"};
  EXPECT_EQ(service_host_main(bad), 2);
  std::vector<std::string> relative{"prog", "--platform-service-host", "--socket", "host.sock"};
  EXPECT_EQ(service_host_main(relative), 2);
}

}  // namespace
}  // namespace os::services
