/*
 * Runs the client in a separate process as uid 1000 against sockets that the tests open, or leave
 * out, in a temporary run folder. The client is told which process id the service should have, so
 * a test can make the listener match or differ. The tests then read the client's reported line and
 * compare its first word and, where timing matters, the milliseconds after it. They cover the
 * check of the listener, the Hello and Ready exchange, and the retries while no socket exists.
 */
#include "native_runtime/file_search/accelerator/client.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "os/system_env.h"
#include "peer_support.h"
#include "support/eventually.h"

namespace {

namespace acc = native_runtime::file_search::accelerator;
namespace fs = std::filesystem;
using namespace std::chrono;
using accelerator_test::OpenFolder;
using accelerator_test::Peer;

const std::string kUserSid = "S-1-22-1-1000";

// Dereferenced without a check because the SID above is a valid constant; a malformed one would
// give an error instead of a path.
fs::path user_socket(const fs::path& run) { return *acc::accelerator_pipe_name(run, kUserSid); }

fs::path make_run_folder(const OpenFolder& folder, fs::perms perms = fs::perms(0755)) {
  const auto run = folder.path() / "run";
  fs::create_directory(run);
  fs::permissions(run, perms);
  return run;
}

// A listening socket at the path the client will try. The test process owns it, so the client sees
// the test's own process id and user as its peer.
struct Listening {
  os::UniqueFd listener;
  explicit Listening(const fs::path& path) {
    listener = *os::unix_stream_socket();
    EXPECT_TRUE(os::bind_unix_socket(listener.get(), path));
    // Connecting to a Unix socket needs write permission on its file, and the client runs as
    // another user.
    fs::permissions(path, fs::perms(0777));
    EXPECT_EQ(::listen(listener.get(), 1), 0);
  }
  // Tries until a connection comes or the timeout passes; empty means that nobody connected in
  // time.
  std::optional<os::UniqueFd> accept(milliseconds timeout = milliseconds(15000)) {
    std::optional<os::UniqueFd> out;
    test_support::eventually(
        [&] {
          auto accepted = os::accept_unix_connection(listener.get());
          if (accepted) out = std::move(*accepted);
          return out.has_value();
        },
        timeout);
    return out;
  }
};

// Everything the peer sends until it closes.
std::string drain(int fd) {
  std::string bytes;
  char buffer[1024];
  const auto deadline = steady_clock::now() + seconds(15);
  while (steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    // A timeout or an interrupted poll only goes round again, so the deadline above is what ends a
    // silent connection.
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero bytes means the peer closed in order; a negative result is tried again.
    if (n == 0) break;
    if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Keeps the word before the first space, so "connected 12" becomes "connected". A line without a
// space is returned whole.
std::string outcome(std::optional<std::string> line) {
  if (!line) return "(nothing)";
  return line->substr(0, line->find(' '));
}

TEST(AcceleratorClient, AListenerThatIsNotTheServiceGetsNoByte) {
  OpenFolder folder;
  const auto run = make_run_folder(folder);
  // Root listens, but the service layer names another process.
  {
    Listening listening(user_socket(run));
    // The listener is this very process, so its id plus one can never match the peer the client
    // finds.
    auto client = Peer::start({"client", run.string(), std::to_string(::getpid() + 1), "connect"}, 1000);
    auto connection = listening.accept();
    ASSERT_TRUE(connection);
    EXPECT_EQ(outcome(client.line()), "file-search:service-security");
    EXPECT_EQ(drain(connection->get()), "");
  }
  // The service's process id, but the listener runs as the user.
  fs::remove(user_socket(run));
  // The second listener runs as uid 1000 and must create its socket in this folder, so the folder
  // has to be writable before it starts.
  fs::permissions(run, fs::perms(0777));
  auto listener = Peer::start({"listen", user_socket(run).string()}, 1000);
  auto listening = listener.line();
  ASSERT_TRUE(listening);
  // The printed id must be that of the started process, because the same number is given to the
  // client as the service's id. Only the listener's user is then wrong.
  ASSERT_EQ(*listening, "listening " + std::to_string(listener.pid()));
  auto client = Peer::start({"client", run.string(), std::to_string(listener.pid()), "connect"}, 1000);
  EXPECT_EQ(outcome(client.line()), "file-search:service-security");
  EXPECT_EQ(listener.line(), "received 0");
}

TEST(AcceleratorClient, OnlyAMatchingReadyCompletesTheHandshake) {
  struct Case {
    std::string name;
    // The answer is built from the received Hello because a correct Ready must repeat its nonce,
    // which is not known beforehand.
    std::function<acc::AcceleratorResponse(const acc::request::Hello&)> answer;
    std::string outcome;
  };
  const Case cases[] = {
      {"ready", [](const acc::request::Hello& h) { return acc::response::Ready{4, h.nonce}; }, "connected"},
      {"version 3", [](const acc::request::Hello& h) { return acc::response::Ready{3, h.nonce}; },
       "file-search:protocol"},
      {"another nonce", [](const acc::request::Hello&) { return acc::response::Ready{4, std::string(32, 'a')}; },
       "file-search:protocol"},
      {"an error", [](const acc::request::Hello&) { return acc::response::Error{"file-search:identity"}; },
       "file-search:protocol"},
  };
  for (const auto& c : cases) {
    OpenFolder folder;
    const auto run = make_run_folder(folder);
    Listening listening(user_socket(run));
    auto client = Peer::start({"client", run.string(), std::to_string(::getpid()), "connect"}, 1000);
    auto connection = listening.accept();
    ASSERT_TRUE(connection) << c.name;
    os::SystemEnv env;
    acc::AcceleratorPipe pipe(env, std::move(*connection), nullptr);
    acc::AcceleratorPipeStream stream(pipe);
    auto hello = acc::read_accelerator_request(stream);
    ASSERT_TRUE(hello) << c.name;
    const auto& h = std::get<acc::request::Hello>(*hello);
    EXPECT_TRUE(acc::validate_accelerator_request(*hello)) << c.name;
    // The Hello must name the client's real process, not the test that started it.
    EXPECT_EQ(h.process, static_cast<std::uint32_t>(client.pid())) << c.name;
    EXPECT_EQ(h.nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << h.nonce;
    ASSERT_TRUE(acc::write_accelerator_response(stream, c.answer(h))) << c.name;
    EXPECT_EQ(outcome(client.line()), c.outcome) << c.name;
  }
}

TEST(AcceleratorClient, AMissingSocketIsRetriedFor12Seconds) {
  OpenFolder folder;
  const auto run = make_run_folder(folder);
  // Both clients start before either is read, so the cancelled one is measured while the other is
  // still waiting out its 12 seconds.
  auto waiting = Peer::start({"client", run.string(), "1", "connect"}, 1000);
  auto cancelled = Peer::start({"client", run.string(), "1", "cancel", "500"}, 1000);

  auto cancel_line = cancelled.line();
  ASSERT_TRUE(cancel_line);
  EXPECT_EQ(outcome(cancel_line), "file-search:cancelled");
  auto after = cancelled.line();
  ASSERT_TRUE(after);
  // The number after the first space must be at most 120 ms, so cancelling has to cut the wait
  // short.
  EXPECT_LE(std::stoll(after->substr(after->find(' ') + 1)), 80 + 40) << *after;

  auto line = waiting.line(seconds(30));
  ASSERT_TRUE(line);
  EXPECT_EQ(outcome(line), "file-search:service-disconnected");
  const auto elapsed = std::stoll(line->substr(line->find(' ') + 1));
  // Giving up early is as wrong as giving up late: the accepted range is 12000 to 12280 ms.
  EXPECT_GE(elapsed, 12000);
  EXPECT_LE(elapsed, 12000 + 80 + 200);
}

TEST(AcceleratorClient, ConnectsAsSoonAsTheSocketAppears) {
  OpenFolder folder;
  const auto run = make_run_folder(folder);
  auto client = Peer::start({"client", run.string(), std::to_string(::getpid()), "connect"}, 1000);
  // The real client process is already trying while no socket is there.
  std::this_thread::sleep_for(milliseconds(500));
  Listening listening(user_socket(run));
  // The constructor has already called listen, so the clock starts when a connection first becomes
  // possible; the client then has 180 ms.
  const auto listened = steady_clock::now();
  auto connection = listening.accept();
  ASSERT_TRUE(connection);
  EXPECT_LE(duration_cast<milliseconds>(steady_clock::now() - listened).count(), 80 + 100);
}

}  // namespace
