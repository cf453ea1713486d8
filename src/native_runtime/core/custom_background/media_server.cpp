/*
 * Serves files of the background folder over HTTP on a loopback port that the kernel picks. The
 * first successful ensure_started binds the socket and starts an accept thread, which hands each
 * admitted connection to a detached thread of its own. Such a thread reads one request head,
 * checks method, token and name, answers with the file or one byte range of it, and lets the
 * connection go. MediaConnections is the state they share: it bounds the open connections and lets
 * the server's destructor end them and wait, once the accept thread has been joined.
 */
#include "native_runtime/core/custom_background/media_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/utf8.h"
#include "native_runtime/core/custom_background/background_folder.h"
#include "os/fd.h"
#include "os/files.h"
#include "os/random.h"

namespace native_runtime::core::custom_background {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPublishedPrefix = "background-";

// The lines of the request head, split at LF with a CR before the LF
// dropped. The head ends at the first empty line: what follows it is a body
// or the next request, never a header.
template <class Visit>
void for_each_head_line(std::string_view text, Visit&& visit) {
  // The visitor returns true to stop early. A last line without an LF is still visited, because
  // substr up to npos takes all that is left.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    if (visit(line)) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// The first `count` words of a line separated by Unicode white space.
std::vector<std::string_view> leading_words(std::string_view line, std::size_t count) {
  // The words are views into the line, so the line's text must outlive them. With a count of 2,
  // "GET /a HTTP/1.1" gives "GET" and "/a".
  std::vector<std::string_view> words;
  std::size_t index = 0;
  while (index < line.size() && words.size() < count) {
    std::size_t next = index;
    if (base::is_unicode_whitespace(base::next_code_point(line, next))) {
      index = next;
      continue;
    }
    const std::size_t start = index;
    while (index < line.size()) {
      next = index;
      if (base::is_unicode_whitespace(base::next_code_point(line, next))) break;
      index = next;
    }
    words.push_back(line.substr(start, index - start));
  }
  return words;
}

// The differences of all bytes are gathered before the verdict, so the time taken does not tell
// where the first wrong byte sits. Only a wrong length returns early.
bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return difference == 0;
}

base::Status send_all(int connection, std::string_view data) {
  while (!data.empty()) {
    // One send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL
    // turns a vanished client into an error return instead of a SIGPIPE for the process, and an
    // expired send time-out also ends here as an error.
    const ssize_t n = ::send(connection, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::last_os_error_text());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Status write_empty_response(int connection, std::string_view status) {
  return send_all(connection,
                  "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// What arrived of the request head: nothing when the client closed first.
base::Result<std::optional<std::string>> read_request_head(int connection, std::chrono::milliseconds timeout) {
  std::string received;
  received.reserve(2048);
  // One deadline covers the whole head: a client that sends a byte now and then does not gain time
  // with each byte.
  const std::uint64_t deadline = base::monotonic_millis() + static_cast<std::uint64_t>(timeout.count());
  char piece[kRequestReadPiece];
  // The search runs over everything received, so an end mark split between two reads is still
  // found. The size is tested before each read, so the text can pass the limit by up to one piece;
  // a head that reaches the limit is handed on as it is.
  while (received.find("\r\n\r\n") == std::string::npos && received.size() < kRequestHeadLimit) {
    const std::uint64_t now = base::monotonic_millis();
    if (now >= deadline) return base::fail(base::os_error_text(ETIMEDOUT));
    pollfd ready{connection, POLLIN, 0};
    // The deadline is still ahead of now at this point, so the difference is at least 1 and cannot
    // wrap.
    const int polled = ::poll(&ready, 1, static_cast<int>(deadline - now));
    if (polled < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::last_os_error_text());
    }
    if (polled == 0) return base::fail(base::os_error_text(ETIMEDOUT));
    const ssize_t n = ::recv(connection, piece, sizeof piece, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::last_os_error_text());
    }
    // A close before the blank line drops a partly received head as well.
    if (n == 0) return std::optional<std::string>{};
    received.append(piece, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(received));
}

// A NUL would cut the name short at open, serving a file of another name.
bool servable_name(std::string_view name) {
  // The name becomes a single component below the folder, hence no separators and no "..". Percent
  // escapes are not decoded anywhere here, so "%2F" stays three plain characters of the name.
  return !name.empty() && name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.size() >= 11 && name.starts_with(kPublishedPrefix);
}

std::string file_response_head(std::string_view status, std::string_view content_type, const ByteRange& range,
                               std::uint64_t length, bool partial) {
  std::string head = "HTTP/1.1 " + std::string(status) + "\r\n";
  head += "Content-Type: " + std::string(content_type) + "\r\n";
  // Both ends of a range are inclusive: 0 to 499 is 500 bytes. The range must hold at least one
  // byte, with last not below first.
  head += "Content-Length: " + std::to_string(range.last - range.first + 1) + "\r\n";
  head += "Accept-Ranges: bytes\r\n";
  head += "Cache-Control: no-store\r\n";
  head += "Connection: close\r\n";
  if (partial) {
    head += "Content-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
            std::to_string(length) + "\r\n";
  }
  head += "\r\n";
  return head;
}

// The copy through a buffer, for a file system that cannot send files.
base::Status copy_through_buffer(int connection, int file, off_t from, std::uint64_t left) {
  // The read below uses the descriptor's own position, which sendfile leaves alone when it is
  // given an offset, so the position has to be set first.
  if (::lseek(file, from, SEEK_SET) < 0) return base::fail(base::last_os_error_text());
  char buffer[kResponseBodyPiece];
  while (left > 0) {
    const ssize_t n = ::read(file, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::last_os_error_text());
    }
    // The file became shorter than it was when the head was written; the body ends early and this
    // still counts as success.
    if (n == 0) break;
    if (auto sent = send_all(connection, std::string_view(buffer, static_cast<std::size_t>(n))); !sent) return sent;
    left -= static_cast<std::uint64_t>(n);
  }
  return {};
}

// sendfile has no MSG_NOSIGNAL: SIGPIPE is held back on this thread while it
// runs, and one raised by a client that went away is taken before the mask
// is restored.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~PipeSignalHeld() {
    // If SIGPIPE was already blocked before, a pending one may belong to the code that blocked it,
    // so it is left pending.
    if (!sigismember(&previous_, SIGPIPE)) {
      sigset_t pending;
      if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
        const timespec none{0, 0};
        // The zero time-out makes this a poll: it takes the pending signal without waiting, and is
        // repeated only when interrupted.
        while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  // Holds SIGPIPE alone; it serves both to block the signal and to take it.
  sigset_t pipe_;
  // The thread's mask from before, put back by the destructor.
  sigset_t previous_;
};

// The kernel copies the file to the socket; the send time-out still applies.
base::Status send_file_range(int connection, int file, const ByteRange& range) {
  const PipeSignalHeld held;
  // sendfile advances this offset itself, so a repeated call continues where the last one stopped.
  off_t offset = static_cast<off_t>(range.first);
  std::uint64_t left = range.last - range.first + 1;
  while (left > 0) {
    // A call asks for at most 1 GiB and may send less. A range of 2.5 GiB therefore takes at least
    // three rounds.
    const ssize_t n = ::sendfile(connection, file, &offset,
                                 static_cast<std::size_t>(std::min<std::uint64_t>(left, std::uint64_t{1} << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      // The switch to the buffer is made only while nothing has been sent. Later on, the same
      // errors are reported as failures.
      if ((errno == EINVAL || errno == ENOSYS) && offset == static_cast<off_t>(range.first)) {
        return copy_through_buffer(connection, file, offset, left);
      }
      return base::fail(base::last_os_error_text());
    }
    if (n == 0) break;
    left -= static_cast<std::uint64_t>(n);
  }
  return {};
}

// Over the bound: what already arrived of the request is read so that closing
// does not reset the answer away, then the short answer goes out.
void refuse_busy(int connection) {
  // MSG_DONTWAIT keeps the caller, usually the accept thread, from waiting for a client that has
  // sent nothing yet.
  char piece[kRequestReadPiece];
  while (::recv(connection, piece, sizeof piece, MSG_DONTWAIT) > 0) {
  }
  base::ignore_result(write_empty_response(connection, "503 Service Unavailable"),
                      "the connection is refused and shut either way");
  ::shutdown(connection, SHUT_WR);
}

}  // namespace

// The connections being served, shared by the accept thread, the connection
// threads and the server object, which waits for them when it stops.
struct MediaConnections {
  // Atomic because the accept loop reads it without taking the lock.
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::condition_variable idle;
  // The descriptors being served, guarded by the lock. A descriptor in here is closed through
  // leave and nowhere else.
  std::set<int> open;
  // Folder and token are set before the accept thread starts and are only read afterwards, so they
  // need no lock.
  fs::path folder;
  std::string token;

  // stop sets the flag under this same lock, so no connection can enter the set after stop has
  // gone through it. On false the descriptor still belongs to the caller.
  bool admit(int connection) {
    std::lock_guard guard(lock);
    if (stopping.load() || open.size() >= kMaxMediaConnections) return false;
    open.insert(connection);
    return true;
  }
  void leave(int connection) {
    std::lock_guard guard(lock);
    // Erased and closed under one hold of the lock: the kernel may reuse a closed number at once,
    // and stop must not shut down a stranger's descriptor.
    open.erase(connection);
    ::close(connection);
    idle.notify_all();
  }
  // Ends every connection being served and waits until their threads let go.
  void stop() {
    std::unique_lock guard(lock);
    stopping.store(true);
    // Shut down, not closed: a thread blocked on the socket wakes up, fails or finishes, and
    // closes the descriptor itself in leave.
    for (const int connection : open) ::shutdown(connection, SHUT_RDWR);
    // The wait gives up the lock while it sleeps, which is what lets leave empty the set.
    idle.wait(guard, [this] { return open.empty(); });
  }
};

namespace {

void serve_connection(const std::shared_ptr<MediaConnections>& connections, int connection) {
  // A failure is only logged; leave must follow in either case, or stop would wait for this
  // connection forever.
  if (auto served = serve_background_media_request(connection, connections->folder, connections->token); !served) {
    base::log::debug(kLogTarget, "Custom background media request failed: " + served.error());
  }
  connections->leave(connection);
}

void run_background_media_server(os::UniqueFd listener, std::shared_ptr<MediaConnections> connections) {
  const std::string thread_name(kConnectionThreadName.substr(0, 15));
  while (!connections->stopping.load()) {
    os::UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // Tested again because accept may have been woken by the destructor. A connection accepted at
    // that moment is closed by its UniqueFd.
    if (connections->stopping.load()) return;
    if (!connection) {
      // Out of descriptors and the like: wait a moment instead of spinning.
      if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Refused over the bound or while stopping. The UniqueFd still owns the descriptor and closes
    // it at the end of this round.
    if (!connections->admit(connection.get())) {
      refuse_busy(connection.get());
      continue;
    }
    // From here on leave closes the descriptor, so the UniqueFd must let go of it or it would be
    // closed twice.
    const int fd = connection.release();
    try {
      // Named from inside: naming another thread goes through /proc.
      std::thread([connections, fd, thread_name] {
        ::pthread_setname_np(::pthread_self(), thread_name.c_str());
        serve_connection(connections, fd);
      }).detach();
    } catch (const std::system_error& e) {
      // No thread could be started, so the accept thread answers and does the leave that the
      // connection's thread would have done.
      refuse_busy(fd);
      connections->leave(fd);
      base::log::debug(kLogTarget, "Custom background media request failed: " + base::os_error_text(e.code().value()));
    }
  }
}

std::optional<std::string_view> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A dot in first place marks a hidden file, not an extension: ".png" has none, while "a.b.png"
  // gives "png".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

MediaServer::~MediaServer() {
  // Without a running thread there may be no shared state either, so nothing below may be touched.
  if (!thread_.joinable()) return;
  connections_->stopping.store(true);
  // Wakes the accept, then ends the connections still being served.
  ::shutdown(listener_, SHUT_RDWR);
  // Joined before the connections are stopped, so nobody admits a new one while stop waits for the
  // set to empty.
  thread_.join();
  connections_->stop();
}

// The token is made on the first call and stays the same for the life of the object. A failure
// stores nothing, so the next call tries again.
base::Result<std::string> MediaServer::token() {
  std::lock_guard lock(token_lock_);
  if (token_) return *token_;
  auto token = os::random_hex(16);
  if (!token) return base::fail("Cannot secure local background media service");
  token_ = *token;
  return std::move(*token);
}

base::Result<std::uint16_t> MediaServer::ensure_started(const fs::path& canonical_folder) {
  // Port 0 means not started. A running server is found here without the lock, and its folder
  // stays the one from the first start, whatever folder is passed now.
  if (const auto port = port_.load(std::memory_order_acquire); port != 0) return port;
  std::lock_guard lock(start_lock_);
  // Another thread may have finished the start while this one waited for the lock; without this
  // second look a second server would start.
  if (const auto port = port_.load(std::memory_order_acquire); port != 0) return port;

  os::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return base::fail("Cannot start local background media service: " + base::last_os_error_text());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 128) != 0) {
    return base::fail("Cannot start local background media service: " + base::last_os_error_text());
  }
  sockaddr_in bound{};
  socklen_t bound_size = sizeof bound;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
    return base::fail("Cannot read local background media port: " + base::last_os_error_text());
  }
  const std::uint16_t port = ntohs(bound.sin_port);
  // Takes the token lock while the start lock is held; token never takes the start lock, so the
  // order cannot turn around.
  auto served_token = token();
  if (!served_token) return base::fail(served_token.error());

  // A plain copy of the number for the destructor, since the descriptor itself moves into the
  // accept thread.
  listener_ = listener.get();
  connections_ = std::make_shared<MediaConnections>();
  connections_->folder = canonical_folder;
  connections_->token = *served_token;
  try {
    thread_ = std::thread([listener = std::move(listener), connections = connections_]() mutable {
      run_background_media_server(std::move(listener), std::move(connections));
    });
    // The kernel keeps 15 bytes of a thread name.
    const std::string kernel_name(kMediaServerThreadName.substr(0, 15));
    ::pthread_setname_np(thread_.native_handle(), kernel_name.c_str());
  } catch (const std::system_error& e) {
    return base::fail("Cannot run local background media service: " + base::os_error_text(e.code().value()));
  }
  // Published last, once the thread runs. An earlier return leaves the port at 0, so a later call
  // starts afresh.
  port_.store(port, std::memory_order_release);
  return port;
}

// Handles one request and leaves the closing to the caller. An error answer such as 404 that went
// out counts as success; a failure means that the socket itself gave trouble.
base::Status serve_background_media_request(int connection, const fs::path& folder, std::string_view token,
                                            std::chrono::milliseconds head_timeout) {
  // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
  const timeval timeout{static_cast<time_t>(head_timeout.count() / 1000),
                        static_cast<suseconds_t>(head_timeout.count() % 1000 * 1000)};
  if (::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    return base::fail(base::last_os_error_text());
  }
  // A video element that stops reading would otherwise hold the only server
  // thread; dropping the stalled connection lets the page reconnect with a range.
  const timeval send_timeout{5, 0};
  if (::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout) != 0) {
    return base::fail(base::last_os_error_text());
  }
  auto head = read_request_head(connection, head_timeout);
  if (!head) return base::fail(head.error());
  if (!*head) return {};
  // Method, path, token and name below are all views into this string, so it has to live until the
  // end of the request.
  const std::string request = base::utf8_lossy(**head);

  std::string_view request_line = std::string_view(request).substr(0, request.find('\n'));
  if (!request_line.empty() && request_line.back() == '\r') request_line.remove_suffix(1);
  const auto words = leading_words(request_line, 2);
  const std::string_view method = words.size() > 0 ? words[0] : std::string_view();
  const std::string_view target = words.size() > 1 ? words[1] : std::string_view();
  // A query is cut off; without a "?" the whole target is the path.
  const std::string_view path = target.substr(0, target.find('?'));

  if (method != "GET" && method != "HEAD") return write_empty_response(connection, "405 Method Not Allowed");
  if (!path.starts_with(kMediaPathPrefix)) return write_empty_response(connection, "404 Not Found");
  const std::string_view rest = path.substr(kMediaPathPrefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return write_empty_response(connection, "404 Not Found");
  const std::string_view given_token = rest.substr(0, slash);
  const std::string_view name = rest.substr(slash + 1);
  // A wrong token, a refused name and a file that cannot be opened all get the same 404, so the
  // answer does not tell them apart.
  if (!same_token(given_token, token) || !servable_name(name)) {
    return write_empty_response(connection, "404 Not Found");
  }

  // Opened once, never through a link, and judged on the descriptor that is
  // served. Only plain files are served: a folder would promise a body it
  // cannot give, and a FIFO would hold the thread.
  auto file = os::open_input_file(folder / std::string(name), os::Follow::No);
  if (!file) return write_empty_response(connection, "404 Not Found");
  const std::uint64_t length = file->size();
  // An empty file has no last byte: length - 1 would wrap around in the range below.
  if (length == 0) return write_empty_response(connection, "404 Not Found");

  ByteRange range{0, length - 1};
  // Asked separately from the parse, since no Range header means the whole file with 200, while
  // one that cannot be met means 416.
  const bool partial = has_range_header(request);
  if (partial) {
    auto parsed = parse_byte_range(request, length);
    if (!parsed) return write_empty_response(connection, "416 Range Not Satisfiable");
    range = *parsed;
  }
  const std::string response_head = file_response_head(partial ? "206 Partial Content" : "200 OK",
                                                       background_media_mime_type(name), range, length, partial);
  if (auto sent = send_all(connection, response_head); !sent) return sent;
  // HEAD gets the same head as GET, range and length included, but no body.
  if (method == "HEAD") return {};
  return send_file_range(connection, file->fd(), range);
}

bool has_range_header(std::string_view request) {
  bool found = false;
  for_each_head_line(request, [&](std::string_view line) {
    found = base::starts_with_ascii_ci(line, "range:");
    return found;
  });
  return found;
}

// With a length of 1000, "bytes=200-" gives 200 to 999, "bytes=-100" gives 900 to 999 and
// "bytes=0-5000" gives 0 to 999. A returned range lies within the file and is never empty.
std::optional<ByteRange> parse_byte_range(std::string_view request, std::uint64_t length) {
  std::optional<std::string_view> value;
  for_each_head_line(request, [&](std::string_view line) {
    if (!base::starts_with_ascii_ci(line, "range:")) return false;
    value = base::trim_unicode(line.substr(6));
    // Only the first Range header counts.
    return true;
  });
  if (!value || !value->starts_with("bytes=")) return std::nullopt;
  const std::string_view spec = value->substr(6);
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos || length == 0) return std::nullopt;
  const std::string_view first_text = spec.substr(0, dash);
  const std::string_view last_text = spec.substr(dash + 1);
  if (!first_text.empty()) {
    const auto first = base::parse_u64(first_text);
    if (!first || *first >= length) return std::nullopt;
    std::uint64_t last = length - 1;
    if (!last_text.empty()) {
      const auto asked = base::parse_u64(last_text);
      if (!asked) return std::nullopt;
      last = std::min<std::uint64_t>(*asked, length - 1);
    }
    if (last < *first) return std::nullopt;
    return ByteRange{*first, last};
  }
  const auto suffix = base::parse_u64(last_text);
  if (!suffix) return std::nullopt;
  // A suffix as long as the file or longer means the whole file. A suffix of 0 makes first equal
  // to the length and is refused by the next test.
  const std::uint64_t first = *suffix >= length ? 0 : length - *suffix;
  if (first >= length) return std::nullopt;
  return ByteRange{first, length - 1};
}

std::string_view background_media_mime_type(std::string_view file_name) {
  const auto extension = extension_of(file_name);
  if (!extension || !base::is_valid_utf8(*extension)) return "image/jpeg";
  // Compared in lower case, so "background-1.PNG" is image/png. "jpg" and "jpeg" have no test of
  // their own and take the final return.
  const std::string lower = base::ascii_lower(*extension);
  if (lower == "webm") return "video/webm";
  if (lower == "mp4") return "video/mp4";
  if (lower == "webp") return "image/webp";
  if (lower == "png") return "image/png";
  if (lower == "gif") return "image/gif";
  if (lower == "bmp") return "image/bmp";
  return "image/jpeg";
}

}  // namespace native_runtime::core::custom_background
