// The loopback media server: range parsing, content types, the request
// handler over a socket pair, and the process's real server through curl and
// raw TCP connections.
#include "native_runtime/core/custom_background/media_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <regex>
#include <thread>

#include "support/eventually.h"
#include "support/threads.h"
#include "test_support.h"

namespace {

using namespace background_test;
namespace cb = native_runtime::core::custom_background;
using cb::ByteRange;

// One folder for the suite's server, which keeps the first folder it is given.
class ServedFolder : public ::testing::Environment {
 public:
  // A static inside a function exists from its first use, so the tests can reach the path without
  // holding the environment object. It is empty until SetUp has run.
  static fs::path& path() {
    static fs::path folder;
    return folder;
  }
  // Runs once before the first test, so the folder is there when the shared server is started with
  // it.
  void SetUp() override {
    home_ = std::make_unique<test_support::TempHome>("background-served");
    path() = home_->root();
    std::string thousand;
    // Byte i is 'a' + i % 26, which makes a wrong offset visible: byte 900 has to be 'q', since
    // 900 % 26 = 16.
    for (int i = 0; i < 1000; ++i) thousand += static_cast<char>('a' + i % 26);
    write_file(path() / "background-1000.png", thousand);
    // The upper-case extensions here and below check that content types ignore case.
    write_file(path() / "background-2.MP4", "mp4-bytes");
    write_file(path() / "background-3.JPEG", "jpeg-bytes");
    write_file(path() / "background-empty.png", "");
    // The prefix stands in the middle of this name, and short.png lacks it, so neither may be
    // served although both exist.
    write_file(path() / "notes-background-1.png", "x");
    write_file(path() / "short.png", "x");
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<test_support::TempHome> home_;
};
// Registered while globals are initialised, before the tests run. GoogleTest takes ownership and
// deletes the object, so nothing here does.
[[maybe_unused]] ::testing::Environment* const served_environment =
    ::testing::AddGlobalTestEnvironment(new ServedFolder);

std::string thousand_bytes() { return read_file(ServedFolder::path() / "background-1000.png"); }

TEST(ByteRanges, ParsedAgainstTheFileLength) {
  const struct {
    const char* header;
    // Positions are 64-bit: 18446744073709551615 still fits and is cut to the last byte, 999,
    // while one more overflows and yields no range.
    std::uint64_t length;
    // Both ends are inclusive. For 1000 bytes, "-100" means the last hundred, 900 to 999; "-5000"
    // asks for more than there is and gives the whole file; "500-999999" ends at 999.
    std::optional<ByteRange> range;
  } cases[] = {
      {"Range: bytes=0-", 1000, ByteRange{0, 999}},
      {"Range: bytes=0-9", 1000, ByteRange{0, 9}},
      {"RANGE: bytes=0-9", 1000, ByteRange{0, 9}},
      {"range:bytes=5-5", 1000, ByteRange{5, 5}},
      {"Range: \t bytes=10-19 \t", 1000, ByteRange{10, 19}},
      {"Range: bytes=500-999999", 1000, ByteRange{500, 999}},
      {"Range: bytes=-100", 1000, ByteRange{900, 999}},
      {"Range: bytes=-5000", 1000, ByteRange{0, 999}},
      {"Range: bytes=-1000", 1000, ByteRange{0, 999}},
      {"Range: bytes=+1-+2", 1000, ByteRange{1, 2}},
      {"Range: bytes=999-", 1000, ByteRange{999, 999}},
      {"Range: bytes=1000-", 1000, std::nullopt},
      {"Range: bytes=-0", 1000, std::nullopt},
      {"Range: bytes=0-1,5-9", 1000, std::nullopt},
      {"Range: items=0-9", 1000, std::nullopt},
      {"Range: BYTES=0-9", 1000, std::nullopt},
      {"Range: bytes=9-0", 1000, std::nullopt},
      {"Range: bytes=5", 1000, std::nullopt},
      {"Range: bytes=-", 1000, std::nullopt},
      {"Range: bytes=+-5", 1000, std::nullopt},
      {"Range: bytes= 0-5", 1000, std::nullopt},
      {"Range: bytes=0 -5", 1000, std::nullopt},
      {"Range: bytes=18446744073709551616-", 1000, std::nullopt},
      {"Range: bytes=0-18446744073709551615", 1000, ByteRange{0, 999}},
      {"X-Range: bytes=0-9", 1000, std::nullopt},
      {"Range: bytes=0-0", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string request = std::string("GET /x HTTP/1.1\r\nHost: a\r\n") + c.header + "\r\n\r\n";
    EXPECT_EQ(cb::parse_byte_range(request, c.length), c.range) << c.header;
  }
  // The first Range line counts.
  EXPECT_EQ(cb::parse_byte_range("GET / HTTP/1.1\r\nRange: bytes=1-2\r\nRange: bytes=3-4\r\n\r\n", 10),
            (ByteRange{1, 2}));
  // Presence and validity are separate questions: the handler answers an unusable Range line with
  // 416, but a request without one gets the whole file.
  EXPECT_TRUE(cb::has_range_header("GET / HTTP/1.1\r\nrAnGe: whatever\r\n\r\n"));
  // Bare line feeds are accepted as line ends, and an empty value still counts as a Range line.
  EXPECT_TRUE(cb::has_range_header("GET / HTTP/1.1\nRange:\n\n"));
  // A line that starts with a space is not a header of its own, so the indented Range is not
  // found; neither is a name that merely ends in "Range".
  EXPECT_FALSE(cb::has_range_header("GET / HTTP/1.1\r\nX-Range: bytes=0-1\r\n Range: bytes=0-1\r\n\r\n"));
  // The head ends at its first empty line; a Range line after it belongs to a
  // body or the next request.
  for (const char* request : {"GET / HTTP/1.1\r\nHost: a\r\n\r\nRange: bytes=0-1\r\n\r\n",
                              "GET / HTTP/1.1\nHost: a\n\nRange: bytes=0-1\n", "GET / HTTP/1.1\r\n\r\nRange: bytes=0-1"}) {
    EXPECT_FALSE(cb::has_range_header(request)) << request;
    EXPECT_EQ(cb::parse_byte_range(request, 10), std::nullopt) << request;
  }
  EXPECT_EQ(cb::parse_byte_range("GET / HTTP/1.1\r\nRange: bytes=1-2\r\n\r\nRange: bytes=3-4\r\n", 10),
            (ByteRange{1, 2}));
}

TEST(MediaTypes, ByExtensionIgnoringCase) {
  // Unknown or missing extensions fall back to image/jpeg, even for .mov. ".png" alone is a hidden
  // name without an extension and gets the fallback as well.
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"background-1.webm", "video/webm"}, {"background-1.MP4", "video/mp4"},  {"background-1.webp", "image/webp"},
      {"background-1.png", "image/png"},   {"background-1.Gif", "image/gif"},  {"background-1.bmp", "image/bmp"},
      {"background-1.jpg", "image/jpeg"},  {"background-1.JPEG", "image/jpeg"}, {"background-1.mov", "image/jpeg"},
      {"background-1", "image/jpeg"},      {".png", "image/jpeg"},           {"background-1.\xFF", "image/jpeg"},
  };
  for (const auto& c : cases) EXPECT_EQ(cb::background_media_mime_type(c.name), c.type) << c.name;
}

// --- one request over a socket pair ------------------------------------------

struct Exchange {
  base::Status served;
  std::string response;
};

// Reads until the peer closes or an error occurs. That is enough to find the end of an answer
// because the server closes each connection after one response.
std::string read_to_end(int fd) {
  std::string out;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

const std::string kToken = "0123456789abcdef0123456789abcdef";

// Runs the request handler on one end of a socket pair while the caller plays the client on the
// other. The handler's end is closed by its thread, which is what ends the read below.
Exchange exchange(const std::string& request, std::chrono::milliseconds timeout = cb::kRequestHeadTimeout,
                  bool close_after_request = false) {
  int pair[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Exchange result;
  // A thread of its own is needed because both sides block: a long answer fills the socket buffer
  // and would wait for a reader that never gets its turn.
  std::thread server([&] {
    result.served = cb::serve_background_media_request(pair[1], ServedFolder::path(), kToken, timeout);
    ::close(pair[1]);
  });
  std::string_view left = request;
  while (!left.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would
    // end the test process.
    const ssize_t n = ::send(pair[0], left.data(), left.size(), MSG_NOSIGNAL);
    // The handler may answer and close before the whole request is sent. That ends the sending,
    // not the exchange, because the response is still read.
    if (n <= 0) break;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closes the sending direction alone: the handler sees the end of input, while its response
  // could still arrive.
  if (close_after_request) ::shutdown(pair[0], SHUT_WR);
  result.response = read_to_end(pair[0]);
  // The thread writes to result and uses locals of this function, so it has to finish before
  // either is read or goes away.
  server.join();
  ::close(pair[0]);
  return result;
}

// Lines given in extra must bring their own CRLF; the last CRLF added here is the empty line that
// ends the head.
std::string get(const std::string& path, const std::string& extra = "", const std::string& method = "GET") {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

std::string short_response(const std::string& status) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

const std::string kFile = "/custom-background/" + kToken + "/background-1000.png";

TEST(MediaRequest, WholeFileAndRangesWithExactHeads) {
  // The query string is not part of the file name, so "?v=1" still finds background-1000.png.
  const auto whole = exchange(get(kFile + "?v=1"));
  ASSERT_TRUE(whole.served) << whole.served.error();
  EXPECT_EQ(whole.response,
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1000\r\nAccept-Ranges: bytes\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n" +
                thousand_bytes());

  const auto ranged = exchange(get(kFile, "Range: bytes=-100\r\n"));
  EXPECT_EQ(ranged.response,
            "HTTP/1.1 206 Partial Content\r\nContent-Type: image/png\r\nContent-Length: 100\r\n"
            "Accept-Ranges: bytes\r\nCache-Control: no-store\r\nConnection: close\r\n"
            "Content-Range: bytes 900-999/1000\r\n\r\n" +
                thousand_bytes().substr(900));

  // HEAD gives the same head as GET, including the length of 10 for the range, but no body.
  const auto head = exchange(get(kFile, "RANGE: bytes=0-9\r\n", "HEAD"));
  EXPECT_EQ(head.response,
            "HTTP/1.1 206 Partial Content\r\nContent-Type: image/png\r\nContent-Length: 10\r\n"
            "Accept-Ranges: bytes\r\nCache-Control: no-store\r\nConnection: close\r\n"
            "Content-Range: bytes 0-9/1000\r\n\r\n");

  // A Range line past the head's end asks for nothing.
  const auto after_head = exchange(get(kFile) + "Range: bytes=0-9\r\n\r\n");
  EXPECT_EQ(after_head.response, whole.response);

  // An unusable range is refused with 416 and not quietly answered with the whole file.
  for (const char* bad : {"Range: bytes=1000-", "Range: bytes=-0", "Range: bytes=0-1,5-9", "Range: items=0-9"}) {
    EXPECT_EQ(exchange(get(kFile, std::string(bad) + "\r\n")).response, short_response("416 Range Not Satisfiable"))
        << bad;
  }
}

TEST(MediaRequest, RefusedRequests) {
  const std::string base = "/custom-background/" + kToken + "/";
  // The method is judged first and is case-sensitive, so "get" and an empty request line give 405.
  // A wrong token gives the same 404 as a missing file, so the answer does not tell which of the
  // two was wrong.
  const struct {
    // A std::string and not a char pointer, because one name contains a NUL: 19 characters, the
    // NUL and 4 more make up the length of 24 given there.
    std::string request;
    std::string status;
  } cases[] = {
      {get(kFile, "", "POST"), "405 Method Not Allowed"},
      {get(kFile, "", "get"), "405 Method Not Allowed"},
      {"\r\n\r\n", "405 Method Not Allowed"},
      {get("/custom-background/" + std::string(32, '0') + "/background-1000.png"), "404 Not Found"},
      {get("/custom-background/" + kToken.substr(1) + "/background-1000.png"), "404 Not Found"},
      {get("/custom-background/" + kToken), "404 Not Found"},
      {get(base), "404 Not Found"},
      {get(base + "notes-background-1.png"), "404 Not Found"},
      {get(base + "short.png"), "404 Not Found"},
      {get(base + "background-"), "404 Not Found"},
      {get(base + "background-..png"), "404 Not Found"},
      {get(base + "background-1/../background-1000.png"), "404 Not Found"},
      {get(base + "background-1\\x.png"), "404 Not Found"},
      {get(base + "background-1000%2Epng"), "404 Not Found"},
      {get(base + std::string("background-1000.png\0.mp4", 24)), "404 Not Found"},
      {get(base + "background-missing.png"), "404 Not Found"},
      {get(base + "background-empty.png"), "404 Not Found"},
      {get("/other/" + kToken + "/background-1000.png"), "404 Not Found"},
  };
  for (const auto& c : cases) {
    const auto answer = exchange(c.request);
    // A refusal that was sent is a request served; the status reports trouble with the connection,
    // not the HTTP code.
    EXPECT_TRUE(answer.served) << c.request;
    EXPECT_EQ(answer.response, short_response(c.status)) << c.request;
  }
  // Only plain files are served.
  fs::create_directories(ServedFolder::path() / "background-folder");
  EXPECT_EQ(exchange(get(base + "background-folder")).response, short_response("404 Not Found"));
  // The target is a file that is served under its own name, so the 404 can only come from the
  // link. get_custom_background_media_url resolves links before it builds an address.
  fs::create_symlink(ServedFolder::path() / "background-1000.png", ServedFolder::path() / "background-link.png");
  EXPECT_EQ(exchange(get(base + "background-link.png")).response, short_response("404 Not Found"));
  // A FIFO without a writer is refused unopened instead of holding the thread.
  ASSERT_EQ(::mkfifo((ServedFolder::path() / "background-pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(exchange(get(base + "background-pipe.png")).response, short_response("404 Not Found"));
}

TEST(MediaRequest, ContentTypesOfServedNames) {
  const std::string base = "/custom-background/" + kToken + "/";
  EXPECT_NE(exchange(get(base + "background-2.MP4")).response.find("Content-Type: video/mp4\r\n"), std::string::npos);
  EXPECT_NE(exchange(get(base + "background-3.JPEG")).response.find("Content-Type: image/jpeg\r\n"),
            std::string::npos);
}

TEST(MediaRequest, HeadReadingStopsAtTheCapOrTheDeadline) {
  // 16 KiB of head without an end is handled as it stands.
  const auto capped = exchange(get(kFile) + "X-Filler: " + std::string(30000, 'f'));
  ASSERT_TRUE(capped.served) << capped.served.error();
  EXPECT_TRUE(capped.response.starts_with("HTTP/1.1 200 OK\r\n"));

  // A client that closes before its head is complete gets nothing and is no error.
  const auto closed = exchange("GET " + kFile, cb::kRequestHeadTimeout, true);
  EXPECT_TRUE(closed.served);
  EXPECT_EQ(closed.response, "");

  // A client that drips bytes is cut off at the deadline of the whole head.
  int pair[2];
  // The exchange helper sends its request without pauses, so this test needs a pair of its own to
  // feed bytes slowly.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::atomic<bool> done = false;
  std::thread dripper([&] {
    // Forty bytes at 50 ms last about two seconds, far beyond the 600 ms allowed. A timeout
    // restarted by each read would not fire in that time, so the limit has to cover the whole
    // head.
    for (int i = 0; i < 40 && !done; ++i) {
      ::send(pair[0], "x", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the client's own pace
    }
  });
  const auto started = std::chrono::steady_clock::now();
  auto served = cb::serve_background_media_request(pair[1], ServedFolder::path(), kToken,
                                                   std::chrono::milliseconds(600));
  const auto took = std::chrono::steady_clock::now() - started;
  // Ends the dripping early; the join must come before pair[0] is closed, because the thread still
  // writes to it.
  done = true;
  dripper.join();
  ::close(pair[1]);
  EXPECT_FALSE(served);
  // Slightly less than 600 ms to allow for timer rounding. The upper bound stays below the two
  // seconds of dripping, so the deadline and not the end of the bytes must have stopped the read.
  EXPECT_GE(took, std::chrono::milliseconds(550));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  pollfd ready{pair[0], POLLIN, 0};
  // Waiting with a limit first keeps the recv below from hanging if the handler's end were still
  // open.
  ASSERT_EQ(::poll(&ready, 1, 1000), 1);
  char byte;
  EXPECT_EQ(::recv(pair[0], &byte, 1, 0), 0) << "no response is written";
  ::close(pair[0]);
}

// --- the suite's server ------------------------------------------------------

cb::MediaServer& served() {
  // Created on first use and shared by the tests that call it, so they see one port and one token;
  // tests that fill the slots or destroy a server make their own.
  static cb::MediaServer server;
  return server;
}

std::uint16_t server_port() {
  // Starting again is harmless: after the first call this just returns the same port.
  auto port = served().ensure_started(ServedFolder::path());
  EXPECT_TRUE(port) << (port ? "" : port.error());
  // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded
  // above and shows up as port 0.
  return port ? *port : 0;
}

std::string token() { return served().token().value(); }

std::string url(const std::string& name) {
  return fmt::format("http://127.0.0.1:{}/custom-background/{}/{}", server_port(), token(), name);
}

struct CurlAnswer {
  std::string head;
  std::string body;
};

CurlAnswer curl(const std::vector<std::string>& extra, const std::string& address) {
  os::SpawnOptions options;
  options.program = "/usr/bin/curl";
  // -i puts the response head into the output, where it is split off below. --noproxy keeps proxy
  // settings of the environment away from loopback, and the 20 seconds end curl before the outer
  // limit of 30.
  options.args = {"-s", "-i", "--noproxy", "*", "--max-time", "20"};
  options.args.insert(options.args.end(), extra.begin(), extra.end());
  options.args.push_back(address);
  auto run = os::run_with_deadline(std::move(options), std::chrono::seconds(30));
  EXPECT_TRUE(run);
  if (!run) return {};
  const std::string& out = run->stdout_bytes;
  const std::size_t end = out.find("\r\n\r\n");
  if (end == std::string::npos) return {out, ""};
  // Two bytes past the match start keep the CRLF of the last header, so a search for a whole
  // header line also finds the last one. Four bytes skip the empty line as well.
  return {out.substr(0, end + 2), out.substr(end + 4)};
}

TEST(MediaServer, StartsOnceOnLoopbackWithOneTokenAndItsThread) {
  const std::uint16_t port = server_port();
  ASSERT_NE(port, 0);
  // A different folder changes nothing once the server runs.
  EXPECT_EQ(served().ensure_started("/somewhere/else").value(), port);
  const std::string first = token();
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(token(), first);

  // Listening on 127.0.0.1 only.
  const std::string listening = fmt::format("0100007F:{:04X} 00000000:0000 0A", port);
  const std::string table = read_file("/proc/net/tcp");
  EXPECT_NE(table.find(listening), std::string::npos) << table;
  // An address of all zeros would mean that the server listens on every interface.
  EXPECT_EQ(table.find(fmt::format("00000000:{:04X} 00000000:0000 0A", port)), std::string::npos);

  // The thread carries the service's name as far as the kernel keeps it.
  EXPECT_GE(test_support::threads_named(cb::kMediaServerThreadName), 1);
}

TEST(MediaServer, EachServerHasItsOwnPortAndTokenAndStopsWithItsObject) {
  std::uint16_t port = 0;
  {
    // The inner block ends this server's life before the table is read again below.
    cb::MediaServer own;
    port = own.ensure_started(ServedFolder::path()).value();
    EXPECT_NE(port, server_port());
    EXPECT_NE(own.token().value(), token());
    const auto answer = curl({}, fmt::format("http://127.0.0.1:{}/custom-background/{}/background-2.MP4", port,
                                             own.token().value()));
    EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 200 OK\r\n")) << answer.head;
  }
  const std::string listening = fmt::format("0100007F:{:04X} 00000000:0000 0A", port);
  // The destructor must have closed the listening socket by the time it returns, because there is
  // no waiting here.
  EXPECT_EQ(read_file("/proc/net/tcp").find(listening), std::string::npos);
}

TEST(MediaServer, AnswersCurlWithRanges) {
  const auto whole = curl({}, url("background-1000.png"));
  EXPECT_TRUE(whole.head.starts_with("HTTP/1.1 200 OK\r\n")) << whole.head;
  EXPECT_EQ(whole.body, thousand_bytes());
  EXPECT_EQ(whole.head.find("Content-Range"), std::string::npos);

  const struct {
    const char* range;
    const char* status;
    // Null marks the cases answered with 416, where no body is expected and the two numbers below
    // are unused.
    const char* content_range;
    std::size_t first;
    std::size_t count;
  } cases[] = {
      {"Range: bytes=0-", "206 Partial Content", "bytes 0-999/1000", 0, 1000},
      {"Range: bytes=500-999999", "206 Partial Content", "bytes 500-999/1000", 500, 500},
      {"Range: bytes=-100", "206 Partial Content", "bytes 900-999/1000", 900, 100},
      {"Range: bytes=-5000", "206 Partial Content", "bytes 0-999/1000", 0, 1000},
      {"RANGE: bytes=0-9", "206 Partial Content", "bytes 0-9/1000", 0, 10},
      {"Range: bytes=1000-", "416 Range Not Satisfiable", nullptr, 0, 0},
      {"Range: bytes=-0", "416 Range Not Satisfiable", nullptr, 0, 0},
      {"Range: bytes=0-1,5-9", "416 Range Not Satisfiable", nullptr, 0, 0},
      {"Range: items=0-9", "416 Range Not Satisfiable", nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    const auto answer = curl({"-H", c.range}, url("background-1000.png"));
    EXPECT_TRUE(answer.head.starts_with(std::string("HTTP/1.1 ") + c.status + "\r\n")) << c.range << answer.head;
    if (c.content_range) {
      EXPECT_NE(answer.head.find(std::string("Content-Range: ") + c.content_range + "\r\n"), std::string::npos)
          << c.range << answer.head;
      EXPECT_NE(answer.head.find(fmt::format("Content-Length: {}\r\n", c.count)), std::string::npos) << c.range;
      EXPECT_EQ(answer.body, thousand_bytes().substr(c.first, c.count)) << c.range;
    } else {
      // The curl helper cuts off the empty line that ends the head, so the last two characters of
      // the expected response are dropped as well.
      EXPECT_EQ(answer.head, short_response(c.status).substr(0, short_response(c.status).size() - 2));
      EXPECT_EQ(answer.body, "");
    }
  }

  const auto head = curl({"-I"}, url("background-1000.png"));
  EXPECT_TRUE(head.head.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(head.head.find("Content-Length: 1000\r\n"), std::string::npos);
  EXPECT_EQ(head.body, "");
  EXPECT_TRUE(curl({"-X", "POST"}, url("background-1000.png")).head.starts_with("HTTP/1.1 405 Method Not Allowed"));
  const std::string wrong = fmt::format("http://127.0.0.1:{}/custom-background/{}/background-1000.png",
                                        server_port(), std::string(32, 'f'));
  EXPECT_TRUE(curl({}, wrong).head.starts_with("HTTP/1.1 404 Not Found"));
  // The empty name asks for the folder itself. --path-as-is stops curl from tidying dot sequences
  // before sending, so the server sees the path as written.
  for (const char* name : {"", "short.png", "notes-background-1.png", "background-..png"}) {
    EXPECT_TRUE(curl({"--path-as-is"}, url(name)).head.starts_with("HTTP/1.1 404 Not Found")) << name;
  }
}

TEST(MediaServer, LargeBodiesAreStreamedWhole) {
  // Bigger than any socket buffer, so the body goes out in many pieces.
  std::string big(3 * 1024 * 1024 + 5, '\0');
  // The pattern repeats every 251 bytes. That is a prime, so it does not line up with buffer sizes
  // that are powers of two, and a lost, repeated or swapped piece changes the content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  write_file(ServedFolder::path() / "background-big.mp4", big);
  const auto answer = curl({}, url("background-big.mp4"));
  EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(answer.head.find("Content-Type: video/mp4\r\n"), std::string::npos);
  EXPECT_EQ(answer.body.size(), big.size());
  // EXPECT_TRUE instead of EXPECT_EQ, which would print both bodies of three MiB on a mismatch.
  EXPECT_TRUE(answer.body == big);
}

// connect returns once the kernel has completed the handshake, which may be before the server
// accepts. Tests that depend on the server having noticed a client must see data from it first.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

TEST(MediaServer, SilentClientIsClosedAfterFiveSecondsAndTheNextIsServed) {
  const std::uint16_t port = server_port();
  const int silent = connect_to(port);
  const auto started = std::chrono::steady_clock::now();
  // Connected and given its request while the silent client is still open, so it has to be
  // answered in spite of that one.
  const int next = connect_to(port);
  const std::string request = "GET /custom-background/" + token() + "/background-1000.png HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(next, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));

  pollfd ready{silent, POLLIN, 0};
  // Eight seconds leave room beyond the limit of five, after which the server closes the silent
  // connection.
  ASSERT_EQ(::poll(&ready, 1, 8000), 1);
  char byte;
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0) << "no response to a silent client";
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::milliseconds(7000));
  ::close(silent);

  const std::string answer = read_to_end(next);
  ::close(next);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with(thousand_bytes()));
}

TEST(MediaServer, ReaderThatStopsReadingIsDroppedAndTheNextIsServed) {
  // Far more than the socket buffers hold, so the server blocks in send.
  write_file(ServedFolder::path() / "background-stall.mp4", std::string(16 * 1024 * 1024, 'v'));
  const std::uint16_t port = server_port();
  const int stalled = connect_to(port);
  // A small receive buffer makes unread data back up at the server sooner.
  int small = 4096;
  ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string big = "GET /custom-background/" + token() + "/background-stall.mp4 HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(stalled, big.data(), big.size(), MSG_NOSIGNAL), static_cast<ssize_t>(big.size()));
  // The server is sending to the reader that does not read.
  ASSERT_TRUE(test_support::eventually([&] {
    int queued = 0;
    // FIONREAD counts the bytes waiting without taking them out, so the client learns that the
    // answer has begun and still reads nothing.
    return ::ioctl(stalled, FIONREAD, &queued) == 0 && queued > 0;
  }));
  const auto started = std::chrono::steady_clock::now();
  const int next = connect_to(port);
  const std::string request = "GET /custom-background/" + token() + "/background-1000.png HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(next, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  pollfd ready{next, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 20000), 1) << "the stalled reader held the server";
  // About the 5 s send limit; generous for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(15000));
  const std::string answer = read_to_end(next);
  ::close(next);
  ::close(stalled);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer.substr(0, 80);
}

std::string send_request(int fd, const std::string& token_text, const std::string& name,
                         const std::string& extra = "") {
  const std::string request =
      "GET /custom-background/" + token_text + "/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  return request;
}

TEST(MediaServer, SmallRangeAnswersWhileAnotherClientReadsOneByteASecond) {
  write_file(ServedFolder::path() / "background-video.mp4", std::string(16 * 1024 * 1024, 'w'));
  const std::uint16_t port = server_port();
  const int slow = connect_to(port);
  int small = 4096;
  ::setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  send_request(slow, token(), "background-video.mp4");
  // The slow client has its answer started before the other one asks.
  pollfd started{slow, POLLIN, 0};
  ASSERT_EQ(::poll(&started, 1, 10000), 1);
  std::atomic<int> slow_bytes{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char byte;
    // Ends when the test is done or the connection closes; each byte counted stands for about one
    // second.
    while (!done.load() && ::recv(slow, &byte, 1, 0) == 1) {
      ++slow_bytes;
      std::this_thread::sleep_for(std::chrono::seconds(1));  // the slow client's own pace
    }
  });

  write_file(ServedFolder::path() / "background-other.mp4", std::string(64 * 1024, 'k'));
  const int other = connect_to(port);
  // 4096 to 8191 inclusive is 4096 bytes out of the 64 * 1024 = 65536 in the file.
  send_request(other, token(), "background-other.mp4", "Range: bytes=4096-8191\r\n");
  const std::string answer = read_to_end(other);
  // Served one at a time, this answer would wait until the slow client is
  // dropped by its 5 s send limit, five bytes into its reading.
  const int read_meanwhile = slow_bytes.load();
  ::close(other);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 206 Partial Content\r\n")) << answer.substr(0, 80);
  EXPECT_NE(answer.find("Content-Range: bytes 4096-8191/65536\r\n"), std::string::npos) << answer.substr(0, 300);
  EXPECT_TRUE(answer.ends_with("\r\n\r\n" + std::string(4096, 'k')));
  // Fewer than four bytes means less than about four seconds, so the answer came before the send
  // limit could have freed a server that handles one client at a time.
  EXPECT_LT(read_meanwhile, 4);

  done = true;
  ::shutdown(slow, SHUT_RDWR);
  // The shutdown above wakes a blocked recv, though a sleep of up to a second may still have to
  // pass. The socket is closed after the join so that its number cannot be reused under the
  // reader.
  reader.join();
  ::close(slow);
}

TEST(MediaServer, ConnectionsOverTheBoundAreAnsweredBusyAtOnce) {
  // A server of its own, so that connections left from other tests do not take up slots and upset
  // the count.
  cb::MediaServer own;
  const std::uint16_t port = own.ensure_started(ServedFolder::path()).value();
  const std::string own_token = own.token().value();
  // Silent clients hold every connection slot (each waits up to 5 s for its head).
  std::vector<int> silent;
  // Together these clients take exactly the number of connections the server allows, so the next
  // one has to be turned away.
  for (std::size_t i = 0; i < cb::kMaxMediaConnections; ++i) silent.push_back(connect_to(port));
  // A request on the last one proves the server has taken all of them in.
  send_request(silent.back(), own_token, "background-1000.png", "Range: bytes=0-0\r\n");
  pollfd taken{silent.back(), POLLIN, 0};
  ASSERT_EQ(::poll(&taken, 1, 10000), 1);
  const std::string last = read_to_end(silent.back());
  EXPECT_TRUE(last.starts_with("HTTP/1.1 206 Partial Content\r\n")) << last;
  ::close(silent.back());
  silent.pop_back();
  silent.push_back(connect_to(port));
  // The slot freed by the answered one is taken again by a silent client
  // before the next one comes: give the server a request it must refuse.
  const int extra = connect_to(port);
  send_request(extra, own_token, "background-1000.png");
  const std::string refused = read_to_end(extra);
  ::close(extra);
  EXPECT_EQ(refused, short_response("503 Service Unavailable"));

  // Once a silent client goes, its slot serves again.
  ::close(silent.front());
  silent.erase(silent.begin());
  std::string answer;
  // The server notices the closed client at its own pace, so early attempts may still get 503. The
  // request is repeated, and the last answer is judged after the loop.
  test_support::eventually([&] {
    const int again = connect_to(port);
    send_request(again, own_token, "background-1000.png");
    answer = read_to_end(again);
    ::close(again);
    return answer.starts_with("HTTP/1.1 200");
  });
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  for (const int fd : silent) ::close(fd);
}

}  // namespace
