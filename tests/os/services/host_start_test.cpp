#include "os/services/host_start.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "os/services/service_host.h"
#include "os/services/service_manager.h"
#include "os/services/service_wire.h"
#include "os/unix_socket.h"
#include "support/eventually.h"
#include "support/service_host.h"
#include "support/temp_home.h"

namespace os::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pid of whatever listens on the host socket, as the kernel names it.
pid_t listener_pid(const fs::path& socket) {
  auto fd = connect_packet_socket(socket);
  if (!fd) return 0;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd->get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) < 0) return 0;
  return peer.pid;
}

// The host was started from this process, which reaps it.
void end_process(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  test_support::eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) != 0; }, 10s);
}

class HostStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_.registry_folder = dir_.path() / "registry";
    start_.unit_folder = dir_.path() / "units";
    start_.systemd_folder = dir_.path() / "systemd";
  }

  test_support::TempDir dir_{"host-start"};
  HostStart start_;
  fs::path socket_ = dir_.path() / "run" / "host.sock";
};

TEST_F(HostStartTest, UnitTextNamesTheHostAndItsFolders) {
  ASSERT_TRUE(write_service_host_unit(start_, "/opt/PlovArix/FileSearch/x/search-host-1.exe", socket_));
  const auto unit = start_.unit_folder / kHostUnitName;
  const std::string expected = "[Unit]\nDescription=PlovArix service host\n\n[Service]\nType=simple\n"
                               "ExecStart=\"/opt/PlovArix/FileSearch/x/search-host-1.exe\" --platform-service-host "
                               "--registry \"" + start_.registry_folder.string() + "\" --socket \"" +
                               socket_.string() + "\"\nRestart=on-failure\n\n[Install]\nWantedBy=multi-user.target\n";
  EXPECT_EQ(read(unit), expected);
  struct stat info {};
  ASSERT_EQ(::stat(unit.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // Written again over itself, nothing temporary stays behind.
  ASSERT_TRUE(write_service_host_unit(start_, "/usr/bin/plovarix-desktop", socket_));
  EXPECT_NE(read(unit).find("ExecStart=\"/usr/bin/plovarix-desktop\""), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(start_.unit_folder), fs::directory_iterator()), 1);
}

TEST_F(HostStartTest, PathsSystemdWouldReadOtherwiseAreRefused) {
  const HostFolders folders{"/var/lib/r", "/run/s/host.sock"};
  for (const char* path : {"/opt/a\"b", "/opt/a\\b", "/opt/%h", "/opt/$HOME", "/opt/a\nb", "relative", ""}) {
    EXPECT_FALSE(service_host_unit_text(path, folders)) << path;
  }
  EXPECT_TRUE(service_host_unit_text("/opt/with space/x", folders));
}

TEST_F(HostStartTest, SystemdTakesTheUnitAndIsAskedToEnableIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a host needs root";
  fs::create_directories(start_.systemd_folder);
  // A systemctl stand-in that records its arguments; nothing answers after it.
  const auto log = dir_.path() / "systemctl.log";
  start_.systemctl = dir_.path() / "systemctl";
  std::ofstream(start_.systemctl) << "#!/bin/sh\necho \"$@\" >> " << log.string() << "\n";
  fs::permissions(start_.systemctl, fs::perms::owner_all);
  start_.answer_wait = 200ms;
  const auto started = ensure_service_host(start_, socket_, PLOVARIX_SERVICE_PEER_EXE);
  EXPECT_FALSE(started);
  EXPECT_EQ(read(log), "daemon-reload\nenable --now plovarix-service-host.service\n");
  EXPECT_TRUE(fs::exists(start_.unit_folder / kHostUnitName));
}

TEST_F(HostStartTest, WithoutSystemdAnAnsweringHostIsKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service host runs as root";
  test_support::ServiceHostThread host(dir_.path() / "kept");
  ASSERT_TRUE(host.listening());
  // A program that could not be a host: it is never started.
  ASSERT_TRUE(ensure_service_host(start_, host.folders().socket, "/bin/false"));
  EXPECT_FALSE(fs::exists(start_.unit_folder));
}

TEST_F(HostStartTest, WithoutSystemdTheHostIsStartedDetachedAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service host runs as root";
  ASSERT_FALSE(service_host_answers(socket_));
  ASSERT_TRUE(ensure_service_host(start_, socket_, PLOVARIX_SERVICE_PEER_EXE));
  const pid_t host = listener_pid(socket_);
  ASSERT_GT(host, 0);
  EXPECT_TRUE(service_host_answers(socket_));
  // Its own session, not a child of ours any more than its start needed.
  EXPECT_EQ(::getsid(host), host);
  struct stat info {};
  ASSERT_EQ(::stat(start_.registry_folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // A second call finds it answering and starts nothing more.
  ASSERT_TRUE(ensure_service_host(start_, socket_, "/bin/false"));
  EXPECT_EQ(listener_pid(socket_), host);
  EXPECT_FALSE(fs::exists(start_.unit_folder));
  end_process(host);
  EXPECT_FALSE(service_host_answers(socket_));
}

TEST_F(HostStartTest, AHostThatCannotServeIsAnError) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service host runs as root";
  // Its registry folder's place is taken by a file: the host ends at once.
  fs::create_directories(dir_.path());
  std::ofstream(start_.registry_folder) << "x";
  EXPECT_FALSE(ensure_service_host(start_, socket_, PLOVARIX_SERVICE_PEER_EXE));
  EXPECT_FALSE(ensure_service_host(start_, socket_, "/bin/true"));
}


TEST_F(HostStartTest, WithoutSystemdTheRemovalEndsTheHostItStarted) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service host runs as root";
  ASSERT_TRUE(ensure_service_host(start_, socket_, PLOVARIX_SERVICE_PEER_EXE));
  const pid_t host = listener_pid(socket_);
  ASSERT_GT(host, 0);
  ASSERT_TRUE(fs::exists(start_.registry_folder / kHostProcessRecordName));
  ASSERT_TRUE(retire_service_host(start_));
  // Ended (a zombie of this process until reaped), its socket gone with it.
  int status = 0;
  EXPECT_EQ(::waitpid(host, &status, WNOHANG), host);
  EXPECT_FALSE(fs::exists(socket_));
  EXPECT_FALSE(service_host_answers(socket_));
  EXPECT_FALSE(fs::exists(start_.registry_folder / kHostProcessRecordName));
  // Nothing recorded any more: a second removal does nothing.
  EXPECT_TRUE(retire_service_host(start_));
}

TEST_F(HostStartTest, WithoutSystemdARecordOfAnotherProgramEndsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service host runs as root";
  test_support::ServiceHostThread host(dir_.path() / "other");
  ASSERT_TRUE(host.listening());
  fs::create_directories(start_.registry_folder);
  // A record naming a running process (this test) with another program, and
  // one naming it with a start time before it started: both left alone.
  const auto now = std::to_string(boot_time_ticks());
  for (const std::string record : {std::to_string(::getpid()) + "\n" + now + "\n/usr/bin/other-program\n",
                                   std::to_string(::getpid()) + "\n1\n" + fs::read_symlink("/proc/self/exe").string() + "\n"}) {
    std::ofstream(start_.registry_folder / kHostProcessRecordName) << record;
    ASSERT_TRUE(retire_service_host(start_));
    EXPECT_FALSE(fs::exists(start_.registry_folder / kHostProcessRecordName));
  }
  EXPECT_TRUE(service_host_answers(host.folders().socket));
}

}  // namespace
}  // namespace os::services
