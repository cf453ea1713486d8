#pragma once
// A small HTTP client for the downloads: one GET at a time per transfer,
// driven by the caller's waits so that cancellation and time-outs stay in the
// caller's hands. Redirects are never followed; TLS peers are verified; only
// http and https are spoken. The body arrives one piece at a time and nothing
// beyond the current piece is buffered here.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform::dependency_download {

struct HttpClientOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{0};
  // The proxy to go through; "" for none. Nothing: libcurl's own choice from
  // the process's proxy variables.
  std::optional<std::string> proxy;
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
  // Waits up to `limit` for network activity (or less).
  void poll(std::chrono::milliseconds limit);

  bool headers_complete() const;
  const HttpReply& reply() const;
  bool has_chunk() const;
  // The next body piece; valid until the next call on this transfer.
  std::span<const std::uint8_t> take_chunk();
  // The transfer has ended; `succeeded` tells whether without a transport error.
  bool finished() const;
  bool succeeded() const;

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

  // Starts a GET of `url`; with `range_from` the request carries
  // "Range: bytes=<range_from>-". Nothing is sent until the transfer is driven.
  base::Result<std::unique_ptr<HttpTransfer>> send_get(const std::string& url,
                                                       std::optional<std::uint64_t> range_from) const;

  const HttpClientOptions& options() const { return options_; }

 private:
  explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
  HttpClientOptions options_;
};

}  // namespace platform::dependency_download
