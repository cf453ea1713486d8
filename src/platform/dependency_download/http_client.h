#pragma once
// The program's small HTTP client (downloads, AI providers): one request per
// transfer, driven by the caller's waits so that cancellation and time-outs
// stay in the caller's hands; another thread may wake a waiting caller.
// Redirects are never followed; TLS peers are verified; only http and https
// are spoken; the library's verbose output is never switched on. The body
// arrives one piece at a time and nothing beyond the current piece is
// buffered here.
//
// A GET of a "file://" URL below the build's own package folder
// (build_package_folder, artifacts.h) is answered from that file as the
// download server would answer: 200 with its length, 206 with its
// Content-Range from a resume offset, 416 past its end, 404 when it is not
// there. No other file URL is read, whatever asks for it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/protect.h"

namespace platform::dependency_download {

struct HttpClientOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{0};
  // The proxy to go through; "" for none. Nothing: libcurl's own choice from
  // the process's proxy variables.
  std::optional<std::string> proxy;
  // The whole exchange, connecting to the last body byte; 0: no limit.
  std::chrono::milliseconds total_timeout{0};
  // A CA bundle instead of the system's; only tests set it.
  std::optional<std::string> ca_file;
  // Fixed addresses for names ("host:port:address[,address]"), so that the
  // resolver is not asked for them.
  std::vector<std::string> resolve;
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  // One more header line that carries a secret: copied only into memory that
  // is zeroed when the transfer ends.
  const os::SecretBytes* secret_header = nullptr;
  std::string body;  // POST only
  std::optional<std::uint64_t> range_from;  // "Range: bytes=<range_from>-"
  // Gathers the whole body of a 2xx reply into one buffer of at most this
  // many bytes (gathered_body) instead of handing it out piece by piece. A
  // larger body, announced or read, ends the transfer (over_limit); the body
  // of any other reply is not read.
  std::optional<std::size_t> gather_limit;
};

struct HttpHeader {
  std::string name;  // lower case
  std::string value;  // surrounding blanks and tabs removed, nothing else touched
};

struct HttpReply {
  long status = 0;
  std::vector<HttpHeader> headers;
  std::optional<std::uint64_t> content_length;  // stated length; none with chunked transfer

  // The first header of that name (compared without case), or nothing.
  const std::string* header(std::string_view name) const;
};

class HttpTransfer {
 public:
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Moves the transfer on as far as it goes without waiting.
  void perform();
  // Waits up to `limit` for network activity (or less), or until wake().
  void poll(std::chrono::milliseconds limit);
  // Ends a poll() on another thread at once; safe from any thread while the
  // transfer lives.
  void wake();

  bool headers_complete() const;
  const HttpReply& reply() const;
  bool has_chunk() const;
  // The next body piece; valid until the next call on this transfer.
  std::span<const std::uint8_t> take_chunk();
  // The transfer has ended; `succeeded` tells whether without a transport error.
  bool finished() const;
  bool succeeded() const;
  // Ended by the connect or total time-out.
  bool timed_out() const;
  // Gathering only: the body went past the limit.
  bool over_limit() const;
  // Gathering only: the body so far, handed over once.
  std::string take_gathered_body();

 private:
  friend class HttpClient;
  struct Impl;
  explicit HttpTransfer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class HttpClient {
 public:
  // Fails with the library's text when it cannot be set up.
  static base::Result<HttpClient> create(HttpClientOptions options);

  // Starts the request; nothing is sent until the transfer is driven.
  base::Result<std::unique_ptr<HttpTransfer>> send(const HttpRequest& request) const;
  // A GET of `url`, from `range_from` when given.
  base::Result<std::unique_ptr<HttpTransfer>> send_get(const std::string& url,
                                                       std::optional<std::uint64_t> range_from) const;

  const HttpClientOptions& options() const { return options_; }

 private:
  explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
  base::Result<std::unique_ptr<HttpTransfer>> send_package_file(const HttpRequest& request) const;
  HttpClientOptions options_;
};

}  // namespace platform::dependency_download
