/*
 * Drives a live service host through its client calls and through the peer program, which plays
 * the services, the callers under other uids and the hostile clients. The fixture runs the host
 * inside the test process and creates services whose mode word picks how the peer behaves.
 * HostProcess runs the host as a child instead, so that its death, its threads and its answers can
 * be watched from outside. Tests that start a host need root, both for the host and for setpriv to
 * change uid, and are skipped otherwise.
 */
#include "os/services/service_host.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "os/process.h"
#include "os/services/service_manager.h"
#include "os/services/service_wire.h"
#include "support/eventually.h"
#include "support/service_host.h"
#include "support/temp_home.h"

namespace os::services {
namespace {

using namespace std::chrono_literals;

// Uid 1000 may query the configuration (CC) and status (LC), start (RP) and stop (WP), and nothing
// else. A uid without an entry, such as 1001, gets no rights.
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
    // TearDown runs even when SetUp skipped the test, and then there is no host to stop.
    if (!host_) return;
    const auto served = host_->stop();
    // Two results are checked in turn: that stopping gave an outcome at all, then that the outcome
    // of serving was a success.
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
    // For mode stop-normal and the default name this gives the quoted peer path followed by:
    // service stop-normal probe. The peer takes the service role only with exactly these three
    // arguments after its path, so neither mode nor name may contain a space.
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
    test_support::eventually(
        [&] {
          auto status = query_service_status(service);
          EXPECT_TRUE(status);
          if (!status) return true;  // reported above
          last = *status;
          return last.current_state == state;
        },
        12s);
    // After a timeout or a failed query this is the last status read, or a default one if there
    // was none. The timeout itself is not reported, so callers have to compare current_state
    // themselves.
    return last;
  }

  // Runs one request in a process that really has the given uid and gid and no extra groups, and
  // returns the decimal code the peer printed, so "0\n" comes back as "0". A run that fails gives
  // an empty string, which matches no expected code.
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

  // Declared before host_ and so destroyed after it: the folder outlasts the host that works in
  // it. Callers under other uids must be able to pass through it to reach the socket.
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
  // Connecting to a Unix socket on Linux needs write permission on its file, so 0666 lets any uid
  // connect and leaves the decision to the access lists.
  EXPECT_EQ(info.st_mode & 0777, 0666u);
}

TEST_F(ServiceHost, RecordsKeepTheirConfigAndRefuseBadNames) {
  auto service = create("stop-normal");
  auto config = query_service_config(service);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->config.display_name, "Probe");
  EXPECT_GT(config->bytes_needed, 0u);
  EXPECT_EQ(create_service(manager(), "probe", kServiceAllAccess, config->config).error().code, kServiceExists);
  // The record of a service is a file named after it, as probe.json below shows, so a name with a
  // path in it could point outside the registry folder.
  EXPECT_EQ(create_service(manager(), "../x", kServiceAllAccess, config->config).error().code, kInvalidName);
  EXPECT_EQ(open_service(manager(), "absent", kServiceQueryStatus).error().code, kServiceDoesNotExist);
  EXPECT_EQ(set_service_dacl(service, "D:P(A;;XX;;;SY)").error().code, kInvalidSecurityDescriptor);
  ASSERT_TRUE(delete_service(service));
  EXPECT_EQ(open_service(manager(), "probe", kServiceQueryStatus).error().code, kServiceDoesNotExist);
  EXPECT_FALSE(std::filesystem::exists(folders_.registry_folder / "probe.json"));
}

TEST_F(ServiceHost, CallersGetWhatTheServiceListGrants) {
  create("stop-normal");
  // The cases run in order against one service. The successful start comes last, so the calls
  // before it all meet a stopped service, and the lines after the table can wait for it to run.
  // Case open_all fails although uid 1000 holds four of the rights: an open is granted whole or
  // not at all.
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
  // Nothing waits for kRunning between the two starts, so a service that is still starting has to
  // be refused with the same code.
  EXPECT_EQ(start_service(service).error().code, kServiceAlreadyRunning);
  ASSERT_EQ(wait_for_state(service, kRunning).current_state, kRunning);
  // The answer comes after the service's handler has reported stop-pending.
  auto status = control_service(service, kControlStop);
  ASSERT_TRUE(status);
  // The service looks at its stop flag every 20 ms, so it may already have reported kStopped when
  // the answer is made. Both states are right here.
  EXPECT_TRUE(status->current_state == kStopPending || status->current_state == kStopped);
  const auto stopped = wait_for_state(service, kStopped);
  EXPECT_EQ(stopped.current_state, kStopped);
  EXPECT_EQ(stopped.win32_exit_code, 0u);
  // wait_for_state returns at the first status that says kStopped, so the pid has to be cleared
  // together with the state and not some time later.
  EXPECT_EQ(stopped.process_id, 0u);
  EXPECT_EQ(control_service(service, kControlStop).error().code, kServiceNotActive);
}

TEST_F(ServiceHost, ReportedExitCodeAndProcessEndBothStopTheService) {
  auto failing = create("fail-after-start", "failing");
  ASSERT_TRUE(start_service(failing));
  // The service reports running and then stopped with this code itself; the host has to pass the
  // code on unchanged.
  EXPECT_EQ(wait_for_state(failing, kStopped).win32_exit_code, kExceptionInService);

  // A process that ends without a word is stopped too.
  auto silent = create("exit-now", "silent");
  // In this mode the peer returns before it registers a handler or reports a state, so the exit
  // code below can only come from the host.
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

  // The rest of the configuration is what create_service accepted above, so the relative program
  // path alone causes the refusal.
  config.command_line = "relative/program";
  EXPECT_EQ(change_service_config(*created, config).error().code, kInvalidParameter);
}

TEST_F(ServiceHost, DeleteWhileRunningRemovesTheRecordWhenTheProcessEnds) {
  auto service = create("stop-normal");
  ASSERT_TRUE(start_service(service));
  ASSERT_EQ(wait_for_state(service, kRunning).current_state, kRunning);
  ASSERT_TRUE(delete_service(service));
  // The record stays while the process runs: new opens are told it is marked for deletion, whereas
  // the handle opened earlier still works and can send the stop below.
  EXPECT_EQ(open_service(manager(), "probe", kServiceQueryStatus).error().code, kServiceMarkedForDelete);
  ASSERT_TRUE(control_service(service, kControlStop));
  EXPECT_TRUE(test_support::eventually(
      [&] { return open_service(manager(), "probe", kServiceQueryStatus).error().code == kServiceDoesNotExist; }, 12s));
}

TEST(ServiceHostRole, RecordsSurviveARestartOfTheHost) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service host runs as root";
  test_support::TempDir dir{"services"};
  // Both rounds use the same folder, but the host is built and stopped inside the loop body. The
  // second host therefore has to find the service in what the first one left on disk.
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
  // No value means that the arguments do not ask for the host role and the program goes on with
  // its own work. With the switch present, an option without its value or a relative socket path
  // ends in exit code 2 before anything is served, so this test needs no root.
  EXPECT_EQ(service_host_main(none), std::nullopt);
  std::vector<std::string> bad{"prog", "--platform-service-host", "--registry"};
  EXPECT_EQ(service_host_main(bad), 2);
  std::vector<std::string> relative{"prog", "--platform-service-host", "--socket", "host.sock"};
  EXPECT_EQ(service_host_main(relative), 2);
}


// The host as the program runs it: a process of its own, so that a packet
// that kills it is seen as such.
class HostProcess {
 public:
  explicit HostProcess(const std::filesystem::path& under) {
    folders_.registry_folder = under / "registry";
    folders_.socket = under / "run" / "host.sock";
    SpawnOptions options;
    options.program = PLOVARIX_SERVICE_PEER_EXE;
    options.args = {std::string(kServiceHostSwitch), "--registry", folders_.registry_folder.string(), "--socket",
                    folders_.socket.string()};
    auto started = spawn(options);
    if (started) child_ = std::move(*started);
    // A host that does not answer within 5 s is not reported here, so each test asserts answers()
    // before it relies on the host.
    if (child_.valid()) test_support::eventually([&] { return answers(); }, 5s);
  }
  ~HostProcess() {
    // A child that never started or was already reaped must not be signalled, since its pid may be
    // unset or belong to another process by now.
    if (!child_.valid() || child_.reaped()) return;
    base::ignore_result(child_.send_signal(SIGTERM), "cleanup after the test");
    base::ignore_result(child_.wait_for(20s), "cleanup after the test");
  }
  // Opening the manager takes a request and its reply, so this shows more than a socket file left
  // in place.
  bool answers() const { return open_service_manager(folders_.socket, kManagerConnect).has_value(); }
  bool running() { return child_.valid() && !child_.await_exit(0ms); }
  int pid() const { return child_.pid(); }
  // Threads of the host process.
  std::size_t threads() const {
    // The kernel keeps one entry per thread in this folder. If the process is gone the iterator
    // starts at its end and the count is 0, so a caller that only checks an upper limit would take
    // a dead host for an idle one.
    const auto tasks = std::filesystem::path("/proc") / std::to_string(child_.pid()) / "task";
    std::error_code error;
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(tasks, error), std::filesystem::directory_iterator()));
  }
  const HostFolders& folders() const { return folders_; }

 private:
  HostFolders folders_;
  Child child_;
};

// One line of a child's output, waiting up to `limit`.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls in steps of 100 ms so that the deadline is seen even when nothing arrives. It reads
  // single bytes to leave what follows the newline in the pipe for the next call. On a timeout or
  // end of input the part read so far is returned, so callers check the text itself.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, 100) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

SpawnOptions as_nobody(const std::vector<std::string>& peer_args) {
  SpawnOptions options;
  options.program = "setpriv";
  options.args = {"--reuid", "65534", "--regid", "65534", "--clear-groups", PLOVARIX_SERVICE_PEER_EXE};
  options.args.insert(options.args.end(), peer_args.begin(), peer_args.end());
  return options;
}

TEST(ServiceHostAttacked, TypeConfusedPacketsOfEveryFieldFromAnotherUserLeaveItServing) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service host runs as root";
  test_support::TempDir dir{"services-sweep", test_support::TempDir::Entry::EveryUser};
  HostProcess host(dir.path());
  ASSERT_TRUE(host.answers());
  auto manager = open_service_manager(host.folders().socket, kManagerConnect | kManagerCreateService);
  ASSERT_TRUE(manager);
  // A record to aim at, open to the attacker for nothing.
  ASSERT_TRUE(create_service(*manager, "probe", kServiceAllAccess, ServiceConfig{.command_line = "\"/bin/true\""}));

  // The two packets that once ended the host, as the attacker sends them.
  for (const char* packet : {R"({"op":1,"access":1})", R"({"op":"open","name":7,"access":1})"}) {
    auto fd = connect_packet_socket(host.folders().socket);
    ASSERT_TRUE(fd);
    ASSERT_EQ(::send(fd->get(), packet, std::strlen(packet), MSG_NOSIGNAL), static_cast<ssize_t>(std::strlen(packet)));
    const auto answer = receive_packet(fd->get(), 10s);
    ASSERT_TRUE(answer) << packet;
    EXPECT_EQ((*answer)["error"], kInvalidParameter) << packet;
  }

  // The sweep puts 12 wrong values into 11 fields of 11 requests, which makes 1452 packets, and
  // adds 8 texts that are no request. Of these 1460, 10000 packets make six full passes and part
  // of a seventh.
  auto ran = run_with_deadline(as_nobody({"sweep", host.folders().socket.string(), "probe", "10000"}), 300s);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->stdout_bytes, "sent 10000 answered 10000\n");
  EXPECT_TRUE(host.running());
  EXPECT_TRUE(host.answers());
  // The sweep also sent change_config and delete for this name, so an unchanged command line shows
  // that none of them took effect.
  auto probe = open_service(*manager, "probe", kServiceQueryConfig);
  ASSERT_TRUE(probe);
  EXPECT_EQ(query_service_config(*probe)->config.command_line, "\"/bin/true\"");
}

TEST(ServiceHostAttacked, IdleConnectionsFromAnotherUserAreCappedAndDroppedAtTheDeadline) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service host runs as root";
  test_support::TempDir dir{"services-hold", test_support::TempDir::Entry::EveryUser};
  HostProcess host(dir.path());
  ASSERT_TRUE(host.answers());
  // Idle, the host is its one accepting thread (the answer above may still
  // be leaving).
  const std::size_t idle_threads = 1;
  ASSERT_TRUE(test_support::eventually([&] { return host.threads() == idle_threads; }, 15s));

  auto options = as_nobody({"hold", host.folders().socket.string(), "500"});
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  auto holder = spawn(options);
  ASSERT_TRUE(holder);
  const auto held = read_line(holder->stdout_fd(), 60s);
  std::size_t connected = 0, kept = 0;
  int refused = 0;
  ASSERT_EQ(std::sscanf(held.c_str(), "connected %zu refused %d kept %zu", &connected, &refused, &kept), 3) << held;
  EXPECT_EQ(connected, 500u);
  // One user id is held to its own few connections.
  EXPECT_LE(kept, 4u);
  // Follows from the limit of 4: of 500 connections at least 496 must have been closed. The thread
  // limit below allows one thread for each kept connection.
  EXPECT_GE(refused, 496);
  EXPECT_LE(host.threads(), idle_threads + 4);

  // The request deadline ends the idle ones; then the host answers again.
  EXPECT_TRUE(test_support::eventually([&] { return host.threads() <= idle_threads; }, 15s));
  // The wait above would also accept 0, the count for a host that has died; this asks for exactly
  // the one accepting thread.
  EXPECT_EQ(host.threads(), idle_threads);
  // The holder counts its closed connections once its stdin ends, so this has to come after the
  // wait for the deadline. Until then it keeps its ends open, so a total of 500 means that the
  // host closed the kept ones too.
  holder->close_stdin();
  EXPECT_EQ(read_line(holder->stdout_fd(), 20s), "closed 500");
  base::ignore_result(holder->wait(), "cleanup after the test");
  EXPECT_TRUE(host.running());
  EXPECT_TRUE(host.answers());
}

// Another user holding 300 idle connections, each closed one replaced at
// once, leaves root and the user the service was installed for served.
TEST(ServiceHostAttacked, RootAndTheServiceOwnerAreServedWhileAnotherUserFloodsTheHost) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service host runs as root";
  test_support::TempDir dir{"services-flood", test_support::TempDir::Entry::EveryUser};
  HostProcess host(dir.path());
  ASSERT_TRUE(host.answers());
  {
    auto manager = open_service_manager(host.folders().socket, kManagerConnect | kManagerCreateService);
    ASSERT_TRUE(manager);
    auto created =
        create_service(*manager, "probe", kServiceAllAccess, ServiceConfig{.command_line = "\"/bin/true\""});
    ASSERT_TRUE(created);
    ASSERT_TRUE(set_service_dacl(*created, kUserDacl));
  }

  auto options = as_nobody({"flood", host.folders().socket.string(), "300"});
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  auto flood = spawn(options);
  ASSERT_TRUE(flood);
  ASSERT_EQ(read_line(flood->stdout_fd(), 60s), "holding 300");

  int served = 0;
  // A failed attempt is not repeated, only left out of the count, so a single refusal of root
  // during the flood fails the check for 20.
  for (int i = 0; i < 20; ++i) {
    auto manager = open_service_manager(host.folders().socket, kManagerConnect);
    if (!manager) continue;
    auto service = open_service(*manager, "probe", kServiceQueryStatus);
    if (service && query_service_status(*service)) ++served;
  }
  EXPECT_EQ(served, 20);

  // The owner's calls pass as well (each a process of its own under uid 1000).
  for (int i = 0; i < 5; ++i) {
    SpawnOptions call;
    call.program = "setpriv";
    call.args = {"--reuid", "1000", "--regid", "1000", "--clear-groups", PLOVARIX_SERVICE_PEER_EXE,
                 "call",    host.folders().socket.string(), "probe", "query_status"};
    auto ran = run_with_deadline(call, 20s);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->stdout_bytes, "0\n") << i;
  }

  // A connection that sends nothing is closed after about half a second.
  auto idle = connect_packet_socket(host.folders().socket);
  ASSERT_TRUE(idle);
  EXPECT_TRUE(test_support::eventually(
      [&] {
        pollfd watch{idle->get(), POLLIN, 0};
        char byte;
        // Being readable is not enough, as a packet would do that too; a read of 0 bytes shows
        // that the host closed its end.
        return ::poll(&watch, 1, 0) > 0 && ::recv(idle->get(), &byte, 1, MSG_DONTWAIT) == 0;
      },
      3s));

  // The end of stdin breaks the flood's loop, and only then does it print the count read below.
  flood->close_stdin();
  long reopened = 0;
  const auto ended = read_line(flood->stdout_fd(), 20s);
  ASSERT_EQ(std::sscanf(ended.c_str(), "reopened %ld", &reopened), 1) << ended;
  // The flood was refused and came back all along.
  EXPECT_GT(reopened, 0);
  base::ignore_result(flood->wait(), "cleanup after the test");
  EXPECT_TRUE(host.running());
}

}  // namespace
}  // namespace os::services
