/*
 * Drives the accelerator server over its Unix socket and checks who may connect, what is answered
 * and how each run ends. Most tests run the server on a thread of this process and talk to it
 * through a raw client, which must send a hello and read the ready reply before a scan is
 * accepted. The last two tests start separate peer processes, so that the client can run as
 * another user or be killed. A server takes one client and then returns a status, which the tests
 * read after joining its thread.
 */
#include "native_runtime/file_search/accelerator/server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "os/system_env.h"
#include "peer_support.h"
#include "support/eventually.h"
#include "support/file_text.h"

namespace {

namespace acc = native_runtime::file_search::accelerator;
using accelerator_test::since;
namespace fs = std::filesystem;
using namespace std::chrono;
using accelerator_test::OpenFolder;
using accelerator_test::Peer;

// The ready reply is compared with this exact text, so the server has to return it with its mixed
// case unchanged.
const std::string kNonce = "0123456789ABCDEF0123456789abcdef";
// The last part is the Unix user id: a server for this SID is expected to leave its socket owned
// by user 1000.
const std::string kUserSid = "S-1-22-1-1000";
// The test process (root) is the client of a server for root's SID.
const std::string kRootSid = "S-1-5-18";

// The scan handler answers from the first root of the built scope, not from the request. Root
// /mnt/win/Data gives one item, /mnt/win/Data/a.txt, and then a done message with 7. A root ending
// in /fail sends nothing itself and returns an error, which the client then receives as an error
// reply.
acc::ServerHandlers stub_handlers() {
  acc::ServerHandlers handlers;
  handlers.scan = [](acc::ServerConnection& connection, const acc::ServerScope& scope,
                     const acc::request::Scan&) -> base::Status {
    if (scope.roots[0].ends_with("/fail")) return base::fail("file-search:volume-read");
    const acc::Metadata item{acc::encode_path_text(scope.roots[0] + "/a.txt"), 1, 2, false, false};
    if (auto sent = connection.send(acc::response::Files{{item}}); !sent) return sent;
    return connection.send(acc::response::Done{7, std::nullopt, std::nullopt});
  };
  return handlers;
}

// Keeps the server on its own thread so that the test's thread can act as the client. The thread
// uses this object's members, so it has to be joined before they are destroyed.
class Server {
 public:
  Server(const fs::path& run_folder, std::string sid, acc::ServerHandlers handlers = stub_handlers(),
         milliseconds accept_timeout = milliseconds(20000))
      : stop_(std::make_shared<std::atomic<bool>>(false)) {
    options_.run_folder = run_folder;
    options_.accept_timeout = accept_timeout;
    // Started in the constructor body, when all the members it reads through this exist. The SID
    // and handlers are moved into the closure, so they last as long as the thread does.
    thread_ = std::thread([this, sid = std::move(sid), handlers = std::move(handlers)] {
      ended_ = acc::run_accelerator_server(env_, sid, stop_, handlers, options_);
    });
  }
  // Stop is set before the join so that a test leaving early through a failed ASSERT does not wait
  // out the 20 second accept timeout. After ended() the thread is no longer joinable and the join
  // is skipped.
  ~Server() {
    stop_->store(true);
    if (thread_.joinable()) thread_.join();
  }
  // Blocks until the server returns. The join also makes the other thread's write to ended_
  // visible here, so no lock is needed. Call it once per server, since joining a thread a second
  // time throws.
  base::Status ended() {
    thread_.join();
    return *ended_;
  }
  std::atomic<bool>& stop() { return *stop_; }

 private:
  os::SystemEnv env_;
  acc::ServerOptions options_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::optional<base::Status> ended_;
  std::thread thread_;
};

fs::path socket_path(const fs::path& run_folder, const std::string& sid) {
  // The result is dereferenced unchecked, so the folder and SID must be ones that yield a name.
  return *acc::accelerator_pipe_name(run_folder, sid);
}

// A raw client of this process, connected once the server listens.
struct RawClient {
  // Pipe is built from env and stream from pipe, so this order of declaration makes them go away
  // in reverse, the user before what it uses.
  os::SystemEnv env;
  std::optional<acc::AcceleratorPipe> pipe;
  std::optional<acc::AcceleratorPipeStream> stream;

  // The server thread may not be listening yet, so connecting is retried for up to 10 seconds,
  // with a new socket on each try. If time runs out pipe stays empty, which is what connected()
  // reports; check it before using stream.
  explicit RawClient(const fs::path& path) {
    test_support::eventually(
        [&] {
          auto socket = os::unix_stream_socket();
          if (!socket || !os::connect_unix_socket(socket->get(), path)) return false;
          pipe.emplace(env, std::move(*socket), nullptr);
          stream.emplace(*pipe);
          return true;
        },
        milliseconds(10000));
  }
  bool connected() const { return pipe.has_value(); }
  base::Status send(const acc::AcceleratorRequest& request) { return acc::send_accelerator_request(*stream, request); }
  base::Result<acc::AcceleratorResponse> read() { return acc::read_accelerator_response(*stream); }
  // Carries this process's own id, because a hello that names another process ends the connection
  // with an identity error.
  acc::request::Hello hello() const { return {4, static_cast<std::uint32_t>(::getpid()), kNonce}; }
};

// Whether the kernel lists a listening socket bound at `path`.
bool unix_socket_listens(const fs::path& path) {
  // A socket file exists from bind onwards, so lstat cannot tell whether anyone listens; the
  // kernel's table can. Flags of 00010000 mark a listening socket. Unnamed sockets have no eighth
  // field and drop out, as does the heading line, whose last word is not the path. A path with a
  // space would be cut short and not match.
  std::istringstream table(test_support::read_text("/proc/net/unix"));
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state, inode, bound;
    if (fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> bound && bound == path.string() &&
        flags == "00010000") {
      return true;
    }
  }
  return false;
}

acc::request::Scan scan_of(const std::string& volume, const std::string& root) {
  return {acc::encode_path_text(volume), {acc::encode_path_text(root)}, std::nullopt};
}

TEST(AcceleratorServer, TheSocketBelongsToTheUserAndHasOneServer) {
  OpenFolder folder;
  const auto run = folder.path() / "run";
  const auto path = socket_path(run, kUserSid);
  Server server(run, kUserSid);
  struct stat info{};
  // Waits for the owner and not just for the file, which may appear before it is handed to user
  // 1000.
  ASSERT_TRUE(test_support::eventually([&] { return ::lstat(path.c_str(), &info) == 0 && info.st_uid == 1000; }));
  ASSERT_TRUE(test_support::eventually([&] { return unix_socket_listens(path); }));
  ASSERT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_uid, 1000u);
  // info still holds the lstat that first saw user 1000, so the mode must already be 0600 by the
  // time the owner changes.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  struct stat folder_info{};
  ASSERT_EQ(::lstat(run.c_str(), &folder_info), 0);
  EXPECT_EQ(folder_info.st_uid, 0u);
  EXPECT_EQ(folder_info.st_mode & 07777, 0755u);

  os::SystemEnv env;
  // This server has its own stop flag and a 100 ms timeout. Getting service-pipe and not
  // service-timeout shows that it failed to take the name and never came to wait for a client.
  auto second = acc::run_accelerator_server(env, kUserSid, std::make_shared<std::atomic<bool>>(false),
                                            stub_handlers(), acc::ServerOptions{run, milliseconds(100), {}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "file-search:service-pipe");
  // A stop that comes before any client ends the run with the same code as an expired wait.
  server.stop().store(true);
  EXPECT_EQ(server.ended().error(), "file-search:service-timeout");
  // The name went with the listener.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST(AcceleratorServer, RefusesARunFolderOthersMayWriteIn) {
  OpenFolder folder;
  const auto run = folder.path() / "run";
  fs::create_directory(run);
  // Set in a separate step because the mode given at creation is reduced by the umask.
  fs::permissions(run, fs::perms(0777));
  os::SystemEnv env;
  auto ended = acc::run_accelerator_server(env, kUserSid, std::make_shared<std::atomic<bool>>(false), stub_handlers(),
                                           acc::ServerOptions{run, milliseconds(100), {}});
  EXPECT_EQ(ended.error(), "file-search:service-pipe");
}

TEST(AcceleratorServer, NoClientInTimeIsATimeout) {
  OpenFolder folder;
  Server server(folder.path() / "run", kRootSid, stub_handlers(), milliseconds(300));
  EXPECT_EQ(server.ended().error(), "file-search:service-timeout");
}

TEST(AcceleratorServer, AStaleSocketIsReplacedAndOneClientIsServed) {
  OpenFolder folder;
  const auto run = folder.path() / "run";
  fs::create_directory(run);
  fs::permissions(run, fs::perms(0755));
  const auto path = socket_path(run, kRootSid);
  {
    // Closing a bound Unix socket leaves its file behind, so after this block the name exists but
    // nobody listens on it. The client's first tries may meet this file and be refused, which its
    // retries cover.
    auto stale = *os::unix_stream_socket();
    ASSERT_TRUE(os::bind_unix_socket(stale.get(), path));
  }
  Server server(run, kRootSid);
  RawClient client(path);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(client.hello()));
  auto ready = client.read();
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(*ready, acc::AcceleratorResponse(acc::response::Ready{4, kNonce}));

  // The one client has the server to itself.
  auto second = *os::unix_stream_socket();
  EXPECT_FALSE(os::connect_unix_socket(second.get(), path));

  // The trailing slash is dropped when the scope is built, so the item's path comes back with a
  // single slash before a.txt.
  ASSERT_TRUE(client.send(scan_of("/mnt/win", "/mnt/win/Data/")));
  auto files = client.read();
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, acc::AcceleratorResponse(acc::response::Files{
                        {acc::Metadata{acc::encode_path_text("/mnt/win/Data/a.txt"), 1, 2, false, false}}}));
  EXPECT_EQ(client.read(), acc::AcceleratorResponse(acc::response::Done{7, std::nullopt, std::nullopt}));

  // A second hello is answered and the connection goes on; so does a
  // failing handler.
  ASSERT_TRUE(client.send(client.hello()));
  EXPECT_EQ(client.read(), acc::AcceleratorResponse(acc::response::Error{"file-search:protocol"}));
  ASSERT_TRUE(client.send(scan_of("/mnt/win", "/mnt/win/fail")));
  EXPECT_EQ(client.read(), acc::AcceleratorResponse(acc::response::Error{"file-search:volume-read"}));
  ASSERT_TRUE(client.send(scan_of("/mnt/win", "/mnt/win")));
  // Both the files and the done message are read here; one left over would be taken for an answer
  // to the stop below.
  EXPECT_TRUE(client.read());
  EXPECT_TRUE(client.read());

  // Stop ends it without a reply.
  ASSERT_TRUE(client.send(acc::request::Stop{}));
  EXPECT_EQ(client.read().error(), "file-search:service-disconnected");
  EXPECT_TRUE(server.ended());
}

// How a connection ends for what the client sends; `after_ready` first
// completes the handshake.
struct EndCase {
  std::string name;
  bool after_ready;
  std::string bytes;  // a raw frame, or empty for a clean end of stream
  std::optional<acc::AcceleratorRequest> request;
  std::optional<std::string> error;  // none: ended without error
};

// Puts the payload's length in front as four bytes, lowest first. The 14 characters of the
// malformed scan below give 0E 00 00 00, so the length is right and only the JSON is broken.
std::string raw_frame(std::string_view payload) {
  std::string frame(4, '\0');
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return frame + std::string(payload);
}

TEST(AcceleratorServer, HowAConnectionEnds) {
  const auto hello_of = [](std::uint32_t process) {
    return acc::AcceleratorRequest(acc::request::Hello{4, process, kNonce});
  };
  // The invalid hello has a wrong process id too, yet expects the protocol error, so the message
  // is validated before the identity is compared. An end of stream is an error before the
  // handshake but a normal end after it. A scan without roots is a protocol error, while a
  // well-formed one with a root outside the volume is a scope error.
  const EndCase cases[] = {
      {"scan first", false, {}, acc::AcceleratorRequest(scan_of("/mnt/win", "/mnt/win")), "file-search:protocol"},
      {"hello of another process", false, {}, hello_of(static_cast<std::uint32_t>(::getpid()) + 1),
       "file-search:identity"},
      {"invalid hello", false, {}, acc::AcceleratorRequest(acc::request::Hello{3, 1, kNonce}), "file-search:protocol"},
      {"nothing sent", false, {}, std::nullopt, "file-search:service-disconnected"},
      {"end of stream", true, {}, std::nullopt, std::nullopt},
      {"malformed frame", true, raw_frame(R"({"kind":"scan")"), std::nullopt, "file-search:protocol"},
      {"zero length", true, std::string(4, '\0'), std::nullopt, "file-search:protocol"},
      {"root on another volume", true, {}, acc::AcceleratorRequest(scan_of("/mnt/win", "/mnt/other")),
       "file-search:scope"},
      {"invalid scan", true, {}, acc::AcceleratorRequest(acc::request::Scan{acc::encode_path_text("/m"), {}, {}}),
       "file-search:protocol"},
  };
  for (const auto& c : cases) {
    // A server ends with its one client, so each row needs a new one, in a folder of its own.
    OpenFolder folder;
    Server server(folder.path() / "run", kRootSid);
    RawClient client(socket_path(folder.path() / "run", kRootSid));
    ASSERT_TRUE(client.connected()) << c.name;
    if (c.after_ready) {
      ASSERT_TRUE(client.send(client.hello()));
      ASSERT_TRUE(client.read()) << c.name;
    }
    if (!c.bytes.empty()) {
      ASSERT_TRUE(client.stream->write_all(c.bytes)) << c.name;
    }
    if (c.request) {
      ASSERT_TRUE(client.send(*c.request)) << c.name;
    }
    // Only the sending side is closed, so the client could still read a reply if the server sent
    // one.
    if (!c.request && c.bytes.empty()) ::shutdown(client.pipe->fd(), SHUT_WR);
    auto ended = server.ended();
    if (c.error) {
      ASSERT_FALSE(ended) << c.name;
      EXPECT_EQ(ended.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(ended) << c.name;
    }
    // Nothing is ever answered to a connection that ends.
    EXPECT_EQ(client.read().error(), "file-search:service-disconnected") << c.name;
  }
}

TEST(AcceleratorServer, AClientOfAnotherUserFailsTheIdentityCheck) {
  OpenFolder folder;
  // Root may open any socket; the server still serves its user alone.
  Server server(folder.path() / "run", kUserSid);
  RawClient client(socket_path(folder.path() / "run", kUserSid));
  ASSERT_TRUE(client.connected());
  // The process id in this hello is correct, so the user is the only thing left to fail the check.
  ASSERT_TRUE(client.send(client.hello()));
  EXPECT_EQ(server.ended().error(), "file-search:identity");
  EXPECT_EQ(client.read().error(), "file-search:service-disconnected");
}

TEST(AcceleratorServer, ServesTheUsersProcess) {
  OpenFolder folder;
  const auto run = folder.path() / "run";
  auto server = Peer::start({"server", run.string(), kUserSid, "stub"});
  auto client = Peer::start({"client", run.string(), std::to_string(server.pid()), "exchange"}, 1000);
  auto connected = client.line();
  ASSERT_TRUE(connected);
  EXPECT_TRUE(connected->starts_with("connected")) << *connected;
  // The peer's stub reports size 3 and modified 4, not the 1 and 2 of stub_handlers above.
  EXPECT_EQ(client.line(), R"({"kind":"files","items":[{"path":")" + acc::encode_path_text("/mnt/win/a.txt") +
                               R"(","size":3,"modified":4,"deleted":false,"directory":false}]})");
  EXPECT_EQ(client.line(), R"({"kind":"done","serial":7,"journal_id":null,"next_usn":null})");
  EXPECT_EQ(client.line(), R"({"kind":"error","code":"file-search:protocol"})");
  EXPECT_EQ(client.line(), "file-search:service-disconnected");
  EXPECT_EQ(server.line(), "ended ok");
  EXPECT_EQ(server.child().wait()->code, 0);

}

TEST(AcceleratorServer, TheServiceEndsWhenItsClientDies) {
  OpenFolder folder;
  const auto run = folder.path() / "run";
  auto server = Peer::start({"server", run.string(), kUserSid, "ignore-stop"});
  auto client = Peer::start({"client", run.string(), std::to_string(server.pid()), "hold"}, 1000);
  auto connected = client.line();
  ASSERT_TRUE(connected);
  ASSERT_TRUE(connected->starts_with("connected")) << *connected;
  // Waiting for this line makes sure that the scan has reached the server before the client is
  // killed.
  ASSERT_EQ(server.line(), "scan");
  // setpriv execs the client, so the child is the client process itself.
  const auto killed = steady_clock::now();
  ASSERT_TRUE(client.child().kill());
  ASSERT_EQ(server.line(), "stop-set");
  EXPECT_LE(since(killed), 200 + 100);
  EXPECT_EQ(server.line(), "stopped");
  auto status = server.child().wait();
  const auto exited = since(killed);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  // Stop is seen within 300 ms of the kill, but the process must last at least 3000 ms and at most
  // 3700. The lower bound catches an exit made as soon as stop is set, the upper one a process
  // that hangs.
  EXPECT_GE(exited, 3000);
  EXPECT_LE(exited, 3000 + 200 + 500);
}

}  // namespace
