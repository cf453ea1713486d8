/*
 * Exercises the Unix socket helpers with real sockets in a fresh temporary folder, with both ends
 * held by the test process. That lets a test compare the reported peer with its own ids. The
 * address tests cover which paths are refused, how overlong ones are still reached, and how a
 * missing socket differs from a stale one. The pidfd tests tie a process id to a start time, so
 * that a later process with a reused id is not mistaken for the peer.
 */
#include "os/unix_socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

#include "os/process.h"
#include "os/random.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// folder_ refers into dir_, so dir_ has to stay declared before it.
class UnixSocket : public ::testing::Test {
 protected:
  test_support::TempDir dir_{"socket"};
  const fs::path& folder_ = dir_.path();
};

// The listener is kept with the two connected ends, so all three live as long as the test uses the
// pair.
struct Pair {
  os::UniqueFd listener, client, server;
};

// One thread can do all of this, because a connection to a listening Unix socket waits in the
// backlog until it is accepted. If the accept fails, server stays empty and the test is marked
// failed.
Pair connected_pair(const fs::path& path) {
  Pair pair;
  pair.listener = *os::unix_stream_socket();
  EXPECT_TRUE(os::bind_unix_socket(pair.listener.get(), path));
  EXPECT_EQ(::listen(pair.listener.get(), 1), 0);
  pair.client = *os::unix_stream_socket();
  EXPECT_TRUE(os::connect_unix_socket(pair.client.get(), path));
  auto accepted = os::accept_unix_connection(pair.listener.get());
  EXPECT_TRUE(accepted);
  if (accepted) pair.server = std::move(*accepted);
  return pair;
}

TEST_F(UnixSocket, PeerCredentialsGroupsAndPidfdOfTheConnectingProcess) {
  auto pair = connected_pair(folder_ / "a.sock");
  auto credentials = os::socket_peer_credentials(pair.server.get());
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->pid, ::getpid());
  EXPECT_EQ(credentials->uid, ::getuid());
  EXPECT_EQ(credentials->gid, ::getgid());
  auto groups = os::socket_peer_groups(pair.server.get());
  ASSERT_TRUE(groups);
  // The first call, with size 0, only asks for the number of groups, and the second fills the
  // list. Sets are compared because order and repeats do not matter.
  std::vector<gid_t> own(static_cast<std::size_t>(::getgroups(0, nullptr)));
  ::getgroups(static_cast<int>(own.size()), own.data());
  EXPECT_EQ(std::set<std::uint32_t>(groups->begin(), groups->end()), std::set<std::uint32_t>(own.begin(), own.end()));
  // The tick is read after this process started, so the start-time check has to let it through.
  auto pidfd = os::socket_peer_pidfd(pair.server.get(), *credentials, os::boot_time_ticks());
  ASSERT_TRUE(pidfd);
  EXPECT_FALSE(os::pidfd_process_exited(pidfd->get()));
  // The client sees the listener's process.
  auto server_side = os::socket_peer_credentials(pair.client.get());
  ASSERT_TRUE(server_side);
  EXPECT_EQ(server_side->pid, ::getpid());
}

TEST_F(UnixSocket, AddressesOutsideTheFileSystemAreRefused) {
  auto fd = *os::unix_stream_socket();
  struct Case {
    std::string path;
    int error;
  };
  // The length 8 keeps the zero byte inside the third path, which would otherwise end at /tmp/a.
  // The last name is too long by itself, so going through its folder cannot help.
  for (const Case& c : {Case{"", EINVAL}, Case{"relative.sock", EINVAL}, Case{std::string("/tmp/a\0b", 8), EINVAL},
                        Case{"/" + std::string(200, 'x'), ENAMETOOLONG}}) {
    auto bound = os::bind_unix_socket(fd.get(), c.path);
    ASSERT_FALSE(bound) << c.path;
    EXPECT_EQ(bound.error().code, c.error) << c.path;
  }
}

TEST_F(UnixSocket, APathLongerThanAnAddressIsReachedThroughItsFolder) {
  // Grows past 200 characters, while a Linux socket address holds 108 bytes. Only the folder part
  // is long, and long.sock itself fits.
  fs::path deep = folder_;
  while (deep.native().size() < 200) deep /= "a-rather-long-folder-name";
  fs::create_directories(deep);
  const auto path = deep / "long.sock";
  auto listener = *os::unix_stream_socket();
  ASSERT_TRUE(os::bind_unix_socket(listener.get(), path));
  EXPECT_TRUE(fs::is_socket(path));
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  auto client = *os::unix_stream_socket();
  auto connected = os::connect_unix_socket(client.get(), path);
  // A connection still under way is accepted as well, since any of these results shows that the
  // address was found.
  EXPECT_TRUE(connected || connected.error().code == EINPROGRESS || connected.error().code == EAGAIN);
  // Here the last name alone has 120 characters, too many even when addressed from its folder.
  EXPECT_EQ(os::unix_socket_address(deep / std::string(120, 'n')).error().code, ENAMETOOLONG);
}

TEST_F(UnixSocket, ConnectErrorsTellMissingFromStale) {
  auto fd = *os::unix_stream_socket();
  auto missing = os::connect_unix_socket(fd.get(), folder_ / "none.sock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  {
    // The listener is closed at the end of this block but its file stays, which is what a server
    // that has died leaves behind.
    auto listener = *os::unix_stream_socket();
    ASSERT_TRUE(os::bind_unix_socket(listener.get(), folder_ / "stale.sock"));
  }
  auto stale = os::connect_unix_socket(fd.get(), folder_ / "stale.sock");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, ECONNREFUSED);
  // This socket was never bound or set to listen, so accepting on it has to fail.
  auto listener = *os::unix_stream_socket();
  auto none = os::accept_unix_connection(listener.get());
  EXPECT_FALSE(none);
}

TEST_F(UnixSocket, PidfdPollsReadableOnceTheProcessEnds) {
  os::SpawnOptions options;
  options.program = "sleep";
  options.args = {"0.2"};
  auto child = os::spawn(options);
  ASSERT_TRUE(child);
  // The child may have started within the current tick, so the limit is set one tick later.
  auto pidfd = os::open_pidfd_started_before(child->pid(), os::boot_time_ticks() + 1);
  ASSERT_TRUE(pidfd);
  EXPECT_FALSE(os::pidfd_process_exited(pidfd->get()));
  ASSERT_TRUE(child->await_exit(std::chrono::seconds(5)));
  // The pidfd stands for the process and not for its number, so it still answers after the exit.
  EXPECT_TRUE(os::pidfd_process_exited(pidfd->get()));
}

TEST_F(UnixSocket, AProcessStartedAfterTheAcceptIsNotTakenForThePeer) {
  const auto accepted = os::boot_time_ticks();
  ::usleep(30000);  // more than one clock tick
  os::SpawnOptions options;
  options.program = "sleep";
  options.args = {"5"};
  auto child = os::spawn(options);
  ASSERT_TRUE(child);
  auto later = os::open_pidfd_started_before(child->pid(), accepted);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().code, ESRCH);
  // The same limit admits the test's own process, which shows that the refusal above came from the
  // child's later start.
  EXPECT_TRUE(os::open_pidfd_started_before(::getpid(), accepted));
  os::kill_child_process(*child);
}

TEST_F(UnixSocket, RandomBytesDiffer) {
  // Both start as zeros, so a fill that reported success without writing would leave them equal.
  // Two real draws of 128 bits practically never match.
  std::array<std::uint8_t, 16> a{}, b{};
  ASSERT_TRUE(os::fill_random(a));
  ASSERT_TRUE(os::fill_random(b));
  EXPECT_NE(a, b);
}

}  // namespace
