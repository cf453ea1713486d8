// The background media server against a plain sendfile server started here,
// on the same 500 MB file over loopback: the whole file, 1000 small ranges
// (one connection each, as the video element opens them), and a small range
// asked while another client reads the file slowly. Prints our times as
// ratios of the plain server's. "--smoke" uses an 8 MB file and 50 ranges.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "native_runtime/core/custom_background/media_server.h"

namespace {

namespace fs = std::filesystem;
namespace cb = native_runtime::core::custom_background;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kName = "background-bench.mp4";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The caller owns the returned descriptor and must close it. A failed connection aborts the
// benchmark, since no figure would mean anything after it.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();
  return fd;
}

// Sends a GET and reads the answer to its end; the bytes received.
std::size_t fetch(std::uint16_t port, const std::string& path, const std::string& range = "") {
  const int fd = connect_to(port);
  // A range of "1000-5095" adds "Range: bytes=1000-5095"; an empty one leaves the header out and
  // asks for the whole file.
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                              (range.empty() ? "" : "Range: bytes=" + range + "\r\n") + "\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) std::abort();
  // Kept per thread, so the 1 MiB buffer is allocated on the first fetch and not again in each
  // timed one.
  static thread_local std::vector<char> buffer(1 << 20);
  std::size_t total = 0;
  // Reads until the server closes the connection, so both servers have to close after one answer.
  // The total includes the response head.
  for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) total += static_cast<std::size_t>(n);
  ::close(fd);
  return total;
}

// The peer: a thread per connection, the head read whole, the file (or the
// asked range) sent with sendfile, no checks.
class PlainServer {
 public:
  explicit PlainServer(fs::path file) : file_(std::move(file)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at zero, so the kernel picks a free one, and getsockname reads it back
    // below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 128) != 0)
      std::abort();
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Started last, when the socket is listening and port_ is set.
    thread_ = std::thread([this] { run(); });
  }
  ~PlainServer() {
    // The flag is set before the shutdown. The shutdown makes the blocked accept fail, and the
    // loop then sees the flag and ends; the other way round it could go back to accepting.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void run() {
    while (!stopping_) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      // Each connection gets its own thread, so a slow client doesn't hold up the next one. This
      // is what the slow-reader figure relies on.
      std::thread([this, connection] { serve(connection); }).detach();
    }
  }
  void serve(int connection) {
    std::string head;
    char piece[1024];
    // The blank line may be split between two reads, so the search covers all that has been
    // collected and not just the latest piece.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(connection, piece, sizeof piece, 0);
      if (n <= 0) break;
      head.append(piece, static_cast<std::size_t>(n));
    }
    const int file = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    ::fstat(file, &info);
    off_t first = 0;
    off_t last = info.st_size - 1;
    // The marker is 13 characters long, which is where the first number starts. "bytes=1000-5095"
    // gives first 1000, last 5095 and a length of 4096. Both ends must be present in the request.
    if (const auto at = head.find("Range: bytes="); at != std::string::npos) {
      first = std::strtoll(head.c_str() + at + 13, nullptr, 10);
      last = std::strtoll(head.c_str() + head.find('-', at + 13) + 1, nullptr, 10);
    }
    const std::string answer = "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(last - first + 1) +
                               "\r\nConnection: close\r\n\r\n";
    (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    for (off_t left = last - first + 1; left > 0;) {
      // sendfile moves first forward itself and may send less than asked, so the loop only counts
      // down what is left. It stops early if the client has gone.
      const ssize_t n = ::sendfile(connection, file, &first, static_cast<std::size_t>(left));
      if (n <= 0) break;
      left -= n;
    }
    ::close(file);
    ::close(connection);
  }

  fs::path file_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Written by the destructor's thread and read by the accept thread, hence atomic.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// All three are in seconds; main converts the last to milliseconds for printing.
struct Figures {
  double whole = 0;
  double ranges = 0;
  double range_beside_slow_reader = 0;
};

// Runs the three tests in turn against one server. The size must be above 4096, as the range
// offsets are drawn from size - 4096.
Figures measure(std::uint16_t port, const std::string& path, std::uint64_t size, int ranges) {
  Figures f;
  auto start = Clock::now();
  if (fetch(port, path) < size) std::abort();
  f.whole = seconds_since(start);

  // Seeded anew on each call, so our server and the plain one are asked for the same offsets in
  // the same order.
  std::mt19937_64 rng(5);
  start = Clock::now();
  for (int i = 0; i < ranges; ++i) {
    // With the 8 MB file the largest possible first is 7995903 and its last 7999998, still inside
    // the file, so each range is a full 4096 bytes.
    const std::uint64_t first = rng() % (size - 4096);
    fetch(port, path, std::to_string(first) + "-" + std::to_string(first + 4095));
  }
  f.ranges = seconds_since(start);

  // A client that reads 1 KiB every 10 ms of the whole file, as a paused or
  // slowly playing video would.
  std::atomic<bool> done{false};
  const int slow = connect_to(port);
  // A small receive buffer fills soon, which pushes back on the server while it still has most of
  // the file to send.
  int small = 4096;
  ::setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)::send(slow, request.data(), request.size(), MSG_NOSIGNAL);
  std::thread reader([&] {
    char piece[1024];
    while (!done && ::recv(slow, piece, sizeof piece, 0) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  // Gives the server time to start on the slow client before the small range is timed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  start = Clock::now();
  fetch(port, path, "1000-5095");
  f.range_beside_slow_reader = seconds_since(start);
  // Reading 500 MB at this pace would take over an hour, so the reader is told to stop, and the
  // shutdown below wakes it if it is blocked in recv. The join comes before the close, so the
  // descriptor isn't closed while the reader still uses it.
  done = true;
  ::shutdown(slow, SHUT_RDWR);
  reader.join();
  ::close(slow);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // The peer's sendfile meets clients that went away.
  std::signal(SIGPIPE, SIG_IGN);
  bool smoke = false;
  for (int i = 1; i < argc; ++i) smoke = smoke || std::string_view(argv[i]) == "--smoke";
  const std::uint64_t size = smoke ? 8'000'000 : 500'000'000;
  const int ranges = smoke ? 50 : 1000;

  std::string dir = (fs::temp_directory_path() / "plovarix-media-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so dir holds the real path afterwards.
  if (!::mkdtemp(dir.data())) std::abort();
  const fs::path file = fs::path(dir) / kName;
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> block(1 << 20);
    std::mt19937 rng(3);
    for (auto& b : block) b = static_cast<char>(rng());
    for (std::uint64_t left = size; left > 0;) {
      // The same random 1 MiB block is written over and over; for 500 MB that is 476 whole blocks
      // and a last piece of 877824 bytes.
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      if (::write(fd, block.data(), take) != static_cast<ssize_t>(take)) std::abort();
      left -= take;
    }
    ::close(fd);
  }

  Figures ours;
  Figures plain;
  {
    // Both servers live in this inner scope, so their destructors run before the directory is
    // removed.
    cb::MediaServer server;
    const auto port = server.ensure_started(fs::path(dir)).value();
    const std::string path = "/custom-background/" + server.token().value() + "/" + std::string(kName);
    PlainServer peer(file);
    fetch(port, path);  // warms the page cache
    // Each figure keeps its own best over the rounds, so the three printed for a server may come
    // from different rounds.
    for (int round = 0; round < (smoke ? 1 : 2); ++round) {
      const Figures o = measure(port, path, size, ranges);
      const Figures p = measure(peer.port(), "/", size, ranges);
      // The figures start at 0 and no time is below that, so the first round has to be taken
      // unconditionally.
      if (round == 0 || o.whole < ours.whole) ours.whole = o.whole;
      if (round == 0 || p.whole < plain.whole) plain.whole = p.whole;
      if (round == 0 || o.ranges < ours.ranges) ours.ranges = o.ranges;
      if (round == 0 || p.ranges < plain.ranges) plain.ranges = p.ranges;
      if (round == 0 || o.range_beside_slow_reader < ours.range_beside_slow_reader)
        ours.range_beside_slow_reader = o.range_beside_slow_reader;
      if (round == 0 || p.range_beside_slow_reader < plain.range_beside_slow_reader)
        plain.range_beside_slow_reader = p.range_beside_slow_reader;
    }
  }
  std::printf("media server, %.0f MB file, ours against a plain sendfile server:\n", static_cast<double>(size) / 1e6);
  std::printf("  whole file: %.3f s (%.0f MB/s), %.2fx the plain server's %.3f s\n", ours.whole,
              static_cast<double>(size) / ours.whole / 1e6, ours.whole / plain.whole, plain.whole);
  std::printf("  %d ranges of 4 KiB: %.3f s, %.2fx the plain server's %.3f s\n", ranges, ours.ranges,
              ours.ranges / plain.ranges, plain.ranges);
  std::printf("  4 KiB range beside a slow reader: %.2f ms, %.2fx the plain server's %.2f ms\n",
              ours.range_beside_slow_reader * 1e3, ours.range_beside_slow_reader / plain.range_beside_slow_reader,
              plain.range_beside_slow_reader * 1e3);
  fs::remove_all(dir);
}
