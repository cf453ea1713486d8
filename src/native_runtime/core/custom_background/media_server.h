#pragma once
// The loopback HTTP/1.1 file server the page loads its custom background
// from: 127.0.0.1 on a port the system picks, connections accepted on the
// thread "plovarix-background-media" and each served on a thread of its own,
// at most kMaxMediaConnections at once (any more are answered 503 at once), and
// only paths that carry the server's random token and name a published
// background. A video element streaming at playing speed thus never holds up
// the page's other requests. Bodies go out with sendfile.
//
// Served on plain sockets rather than through cpp-httplib or Asio: the page's
// video element depends on the exact answer heads (header order, one
// "Connection: close" answer per connection), on the lenient request reading
// (a request line split at any Unicode white space, the first "Range:" line
// wherever it stands, a whole-head deadline of 5 s) and on one connection at a
// time per connection; cpp-httplib orders headers itself, keeps connections
// alive, parses ranges and request lines by its own rules and times each read
// alone, and Asio would add an event loop for what is a blocking accept loop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"

namespace native_runtime::core::custom_background {

inline constexpr std::string_view kMediaServerThreadName = "plovarix-background-media";
inline constexpr std::string_view kMediaPathPrefix = "/custom-background/";
inline constexpr std::size_t kRequestHeadLimit = 16384;
inline constexpr std::size_t kRequestReadPiece = 1024;
inline constexpr std::size_t kResponseBodyPiece = 8 * 1024;
// Both the time-out of each read and the deadline of the whole request head.
inline constexpr std::chrono::seconds kRequestHeadTimeout{5};
// Connections served at the same time; the next one is answered 503.
inline constexpr std::size_t kMaxMediaConnections = 8;
inline constexpr std::string_view kConnectionThreadName = "plovarix-bg-conn";

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  bool operator==(const ByteRange&) const = default;
};

struct MediaConnections;

// The server of one application: its port, its token and its threads, which
// stop with the object.
class MediaServer {
 public:
  MediaServer() = default;
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // Starts the server for the canonical background folder on the first
  // successful call; every later call returns the same port.
  base::Result<std::uint16_t> ensure_started(const std::filesystem::path& canonical_folder);

  // 32 lower-case hex digits from 16 random bytes, made once per server;
  // "Cannot secure local background media service" when no randomness is to be had.
  base::Result<std::string> token();

 private:
  std::mutex start_lock_;
  std::atomic<std::uint16_t> port_{0};
  std::mutex token_lock_;
  std::optional<std::string> token_;
  std::shared_ptr<MediaConnections> connections_;
  int listener_ = -1;
  std::thread thread_;
};

// Answers one request on the connected socket. Read, write and metadata
// failures (the head deadline included) come back as text; a client that
// closes before its head is complete is not an error.
base::Status serve_background_media_request(int connection, const std::filesystem::path& folder,
                                            std::string_view token,
                                            std::chrono::milliseconds head_timeout = kRequestHeadTimeout);

// Whether a line of the request, in lower case, starts with "range:".
bool has_range_header(std::string_view request);
// The single "bytes=" range of the first Range line, within `length` bytes.
std::optional<ByteRange> parse_byte_range(std::string_view request, std::uint64_t length);
// Content type by the file name's extension; "image/jpeg" for anything unknown.
std::string_view background_media_mime_type(std::string_view file_name);

}  // namespace native_runtime::core::custom_background
