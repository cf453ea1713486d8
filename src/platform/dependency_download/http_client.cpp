/*
 * Runs single HTTP requests on libcurl's multi interface, and answers package files from disk
 * through the same transfer type. HttpClient builds a transfer; its caller then repeats perform,
 * the state checks, take_chunk and poll until it has finished. libcurl's callbacks run inside
 * perform and take_chunk and fill the shared Impl: on_header collects the reply, while on_body
 * holds one piece and pauses until it is taken, or gathers the body under a limit. Impl owns the
 * handles, lists and buffers that libcurl points into, so it has to outlive the request.
 */
#include "platform/dependency_download/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "base/strings.h"
#include "os/dir_handle.h"
#include "platform/dependency_download/artifacts.h"

namespace platform::dependency_download {

namespace {

constexpr long kReceiveBufferBytes = 64 * 1024;

// The static local makes the set-up run once even when several threads arrive together; later
// calls get the stored result.
CURLcode global_init() {
  static CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Only the wanted name is lowered here, so whatever fills `headers` must store names in lower case
// already.
const std::string* HttpReply::header(std::string_view name) const {
  const std::string wanted = base::ascii_lower(name);
  for (const auto& h : headers) {
    if (h.name == wanted) return &h.value;
  }
  return nullptr;
}

struct HttpTransfer::Impl {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // A package file of the build, read here in place of a transfer.
  os::UniqueFd file;
  // When set, multi and easy stay null and perform() reads `file` instead.
  bool local = false;
  curl_slist* request_headers = nullptr;
  curl_slist* resolve = nullptr;
  std::string body;
  // True once easy is attached to multi; the destructor detaches it only then.
  bool added = false;

  HttpReply reply;
  bool headers_done = false;
  std::vector<std::uint8_t> pending;  // one piece, not yet taken
  std::vector<std::uint8_t> current;  // the piece last handed out
  // Set when on_body refused a piece; take_chunk must then resume the transfer, or no more body
  // would arrive.
  bool paused = false;
  std::optional<std::size_t> gather_limit;
  std::string gathered;
  bool over_limit = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  ~Impl() {
    // libcurl wants this order: detach the easy handle, clean it up, then clean up the multi
    // handle. The lists go last because the easy handle refers to them without a copy.
    if (added) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    // A header may carry a secret: the list's copies are zeroed before release.
    for (curl_slist* node = request_headers; node; node = node->next) os::cleanse(node->data, std::strlen(node->data));
    curl_slist_free_all(request_headers);
    curl_slist_free_all(resolve);
  }

  // Called once per header line. Returning anything other than `length` would make libcurl abort
  // the transfer, so lines that are not understood are skipped with the full length.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line.ends_with("\r\n")) {
      line.remove_suffix(2);
    } else if (line.ends_with('\n')) {
      line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
      // A new header block (after an interim 1xx reply, say): start over.
      self->reply = HttpReply{};
      return length;
    }
    if (line.empty()) {
      long status = 0;
      curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &status);
      // Interim replies end with a blank line too: after a 100 block and a 200 block, only the
      // second completes the headers.
      if (status >= 200) {
        self->reply.status = status;
        self->finish_headers();
      }
      return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    // "Content-Length: 42" is stored as "content-length" and "42". The split is at the first
    // colon, so a value may contain more of them.
    self->reply.headers.push_back(
        HttpHeader{base::ascii_lower(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))});
    return length;
  }

  void finish_headers() {
    headers_done = true;
    // With a transfer encoding, a stated length does not tell the size of the body, so
    // content_length stays empty.
    if (reply.header("transfer-encoding")) return;
    if (const std::string* length = reply.header("content-length")) {
      // A value that is no plain number, or starts with a plus sign, leaves the length unknown
      // instead of failing the reply.
      auto value = base::parse_u64(*length);
      if (value && !length->starts_with('+')) reply.content_length = *value;
    }
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t length = size * count;
    if (length == 0) return 0;
    if (self->gather_limit) return self->gather(data, length);
    // Hold one piece at a time: the library keeps the rest until it is taken.
    if (!self->pending.empty()) {
      // Nothing is copied here: after a pause libcurl delivers the same bytes again once the
      // transfer is resumed.
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->pending.assign(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
    return length;
  }

  // Returning short of `length` ends the transfer with a write error.
  size_t gather(const char* data, size_t length) {
    // The write error makes succeeded() false, but the status and headers in reply() remain
    // readable and over_limit stays false.
    if (reply.status < 200 || reply.status > 299) return 0;
    const std::size_t limit = *gather_limit;
    // An announced length is refused at the first piece. Otherwise the running total decides: with
    // a limit of 1000 and 900 gathered, a piece of 200 ends the transfer and the 900 stay.
    if ((reply.content_length && *reply.content_length > limit) || gathered.size() + length > limit) {
      over_limit = true;
      return 0;
    }
    // The check above has passed, so the size reserved here is never more than the limit.
    if (gathered.empty()) gathered.reserve(reply.content_length ? static_cast<std::size_t>(*reply.content_length) : length);
    gathered.append(data, length);
    return length;
  }
};

HttpTransfer::HttpTransfer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpTransfer::~HttpTransfer() = default;

void HttpTransfer::perform() {
  if (impl_->done) return;
  if (impl_->local) {
    // Same rule as for the network: no further read until the held piece is taken.
    if (!impl_->pending.empty()) return;
    impl_->pending.resize(kReceiveBufferBytes);
    ssize_t got;
    do {
      got = ::read(impl_->file.get(), impl_->pending.data(), impl_->pending.size());
    } while (got < 0 && errno == EINTR);
    impl_->pending.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    // The end shows only on a read that gives nothing. A file of 100 KiB takes reads of 64 and 36
    // KiB, and a third one sets `done`.
    if (got <= 0) {
      impl_->done = true;
      impl_->result = got == 0 ? CURLE_OK : CURLE_READ_ERROR;
    }
    return;
  }
  int running = 0;
  curl_multi_perform(impl_->multi, &running);
  int left = 0;
  // Completion is reported only through this message queue; the transport result is taken from
  // there.
  while (CURLMsg* message = curl_multi_info_read(impl_->multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == impl_->easy) {
      impl_->done = true;
      impl_->result = message->data.result;
    }
  }
}

void HttpTransfer::poll(std::chrono::milliseconds limit) {
  if (impl_->local) return;  // a file read never waits
  // libcurl takes an int, so longer waits are cut to INT_MAX. A limit of 0 or less becomes 1 ms.
  const long long ms = std::clamp<long long>(limit.count(), 1, INT_MAX);
  curl_multi_poll(impl_->multi, nullptr, 0, static_cast<int>(ms), nullptr);
}

void HttpTransfer::wake() {
  // A package file has no multi handle, and its poll() never waits.
  if (impl_->multi) curl_multi_wakeup(impl_->multi);
}

bool HttpTransfer::headers_complete() const { return impl_->headers_done; }
const HttpReply& HttpTransfer::reply() const { return impl_->reply; }
bool HttpTransfer::has_chunk() const { return !impl_->pending.empty(); }

std::span<const std::uint8_t> HttpTransfer::take_chunk() {
  // Swapping lets the two buffers be reused and empties `pending` before the transfer resumes.
  // With nothing held, the span returned is empty.
  impl_->current.swap(impl_->pending);
  impl_->pending.clear();
  if (impl_->paused && impl_->easy) {
    // Cleared before the call below, since on_body may run inside it and set the flag again.
    impl_->paused = false;
    // May hand the next held piece to on_body right away.
    curl_easy_pause(impl_->easy, CURLPAUSE_CONT);
  }
  return impl_->current;
}

// Can be true while a last piece is still held, so has_chunk() has to be checked before treating
// this as the end of the body.
bool HttpTransfer::finished() const { return impl_->done; }
bool HttpTransfer::succeeded() const { return impl_->done && impl_->result == CURLE_OK; }
bool HttpTransfer::timed_out() const { return impl_->done && impl_->result == CURLE_OPERATION_TIMEDOUT; }
bool HttpTransfer::over_limit() const { return impl_->over_limit; }
std::string HttpTransfer::take_gathered_body() { return std::move(impl_->gathered); }

base::Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  const CURLcode init = global_init();
  if (init != CURLE_OK) return base::fail(curl_easy_strerror(init));
  // A trial handle, so that a library that cannot start a session is noticed here and not at the
  // first request.
  CURL* probe = curl_easy_init();
  if (!probe) return base::fail("the HTTP library could not start a session");
  curl_easy_cleanup(probe);
  return HttpClient(std::move(options));
}

base::Result<std::unique_ptr<HttpTransfer>> HttpClient::send_get(const std::string& url,
                                                                 std::optional<std::uint64_t> range_from) const {
  HttpRequest request;
  request.url = url;
  request.range_from = range_from;
  return send(request);
}

base::Result<std::unique_ptr<HttpTransfer>> HttpClient::send_package_file(const HttpRequest& request) const {
  if (request.method != "GET") return base::fail("a package file is read with GET only");
  if (request.gather_limit) return base::fail("a package file is read piece by piece");
  auto path = build_package_file(request.url);
  if (!path) return base::fail("the HTTP client speaks http and https only");
  auto impl = std::make_unique<HttpTransfer::Impl>();
  impl->local = true;
  impl->headers_done = true;
  // Moves impl into the transfer, so everything else must be set before the call and impl must not
  // be used after it.
  auto answer = [&](long status) {
    impl->reply.status = status;
    return std::unique_ptr<HttpTransfer>(new HttpTransfer(std::move(impl)));
  };
  auto opened = os::open_without_links(*path, O_RDONLY);
  if (!opened) {
    impl->done = true;
    const int code = opened.error().code;
    return answer(code == ENOENT || code == ENOTDIR ? 404 : 403);
  }
  struct stat info {};
  // Checks the opened descriptor and not the path, so the type and size belong to the very file
  // that will be read.
  if (::fstat(opened->get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    impl->done = true;
    return answer(404);
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t from = request.range_from.value_or(0);
  // A start equal to the size is refused as well, as no byte is left. It also means an empty file
  // gets 416 for a range from 0, but 200 without a range.
  if (request.range_from && from >= size) {
    impl->done = true;
    impl->reply.headers.push_back({"content-range", "bytes */" + std::to_string(size)});
    return answer(416);
  }
  if (from > 0 && ::lseek(opened->get(), static_cast<off_t>(from), SEEK_SET) < 0) {
    impl->done = true;
    return answer(500);
  }
  impl->file = std::move(*opened);
  // With 1000 bytes and a start at 400, the length is 600 and the range reads "bytes
  // 400-999/1000". The check above keeps size - 1 from wrapping.
  impl->reply.content_length = size - from;
  impl->reply.headers.push_back({"content-length", std::to_string(size - from)});
  if (request.range_from) {
    impl->reply.headers.push_back(
        {"content-range", "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size)});
    return answer(206);
  }
  return answer(200);
}

base::Result<std::unique_ptr<HttpTransfer>> HttpClient::send(const HttpRequest& request) const {
  if (request.url.starts_with("file:")) return send_package_file(request);
  // The callbacks get a raw pointer to this heap object. Moving the unique_ptr into the transfer
  // later leaves its address unchanged, and an early return frees whatever was set up so far.
  auto impl = std::make_unique<HttpTransfer::Impl>();
  impl->multi = curl_multi_init();
  impl->easy = curl_easy_init();
  if (!impl->multi || !impl->easy) return base::fail("the HTTP library could not start a request");
  CURL* easy = impl->easy;
  bool ok = true;
  // After the first failure the remaining options are skipped; `ok` is checked once, before the
  // request is attached.
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
  auto add_header = [&](const char* line) {
    // A failed append returns null and leaves the old list alone, so the old head is kept for the
    // destructor to free.
    curl_slist* grown = curl_slist_append(impl->request_headers, line);
    if (!grown) ok = false;
    else impl->request_headers = grown;
  };
  set(CURLOPT_URL, request.url.c_str());
  if (request.method == "POST") {
    // libcurl does not copy the data given as POSTFIELDS, so the body is kept in impl, where it
    // outlives the caller's request.
    impl->body = request.body;
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, impl->body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(impl->body.size()));
    // No wait for a "100 Continue" before a large body.
    add_header("Expect:");
  } else if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    return base::fail("the HTTP client speaks GET and POST only");
  }
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_USERAGENT, options_.user_agent.c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  // At 0 the option is left alone, and libcurl then puts no limit on the whole exchange.
  if (options_.total_timeout.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
  if (options_.proxy) set(CURLOPT_PROXY, options_.proxy->c_str());
  if (options_.ca_file) set(CURLOPT_CAINFO, options_.ca_file->c_str());
  for (const auto& entry : options_.resolve) {
    curl_slist* grown = curl_slist_append(impl->resolve, entry.c_str());
    if (!grown) ok = false;
    else impl->resolve = grown;
  }
  if (impl->resolve) set(CURLOPT_RESOLVE, impl->resolve);
  set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  set(CURLOPT_HEADERFUNCTION, &HttpTransfer::Impl::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(impl.get()));
  set(CURLOPT_WRITEFUNCTION, &HttpTransfer::Impl::on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(impl.get()));
  // Decides in on_body between gathering and piece-by-piece delivery, so it is set before the
  // transfer can run.
  impl->gather_limit = request.gather_limit;
  for (const auto& line : request.headers) add_header(line.c_str());
  if (request.secret_header) {
    os::SecretBytes line(request.secret_header->view());
    // curl_slist_append reads up to a zero byte, which the secret's copy gets here. The list makes
    // its own copy, the one zeroed in ~Impl.
    line.append(std::string_view("\0", 1));
    add_header(reinterpret_cast<const char*>(line.data()));
  }
  if (request.range_from) {
    // A range_from of 400 gives "Range: bytes=400-", from that byte to the end.
    const std::string range = "Range: bytes=" + std::to_string(*request.range_from) + "-";
    add_header(range.c_str());
  }
  // Set after the last add_header, because the first append is what creates the list's head.
  if (impl->request_headers) set(CURLOPT_HTTPHEADER, impl->request_headers);
  if (!ok) return base::fail("the HTTP library refused the request settings");
  if (curl_multi_add_handle(impl->multi, easy) != CURLM_OK) return base::fail("the HTTP library refused the request");
  // Set only after the attach succeeded, so that the destructor does not detach a handle that was
  // never added.
  impl->added = true;
  return std::unique_ptr<HttpTransfer>(new HttpTransfer(std::move(impl)));
}

}  // namespace platform::dependency_download
