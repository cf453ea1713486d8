/*
 * Carries one request to an accepted endpoint and turns the reply into JSON or an error code. The
 * address is first read again by curl and compared with the policy's reading; then a client is
 * built for this call alone, the request is sent, and a loop drives the transfer until it ends,
 * its head is refused or the call is cancelled. The cancel signal holds a callback into the
 * transfer meanwhile, so that callback has to be cleared before the transfer goes away.
 */
#include "ai_provider/exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "ai_provider/errors.h"
#include "ai_provider/registry.h"
#include "os/protect.h"
#include "payload/read.h"
#include "platform/dependency_download/http_client.h"

namespace ai_provider {

namespace http = platform::dependency_download;

namespace {

// The longest wait asked of one poll before the loop looks at the cancel signal again.
constexpr std::chrono::milliseconds kWaitSlice{1000};

std::unexpected<std::string> failure(std::string_view code) { return base::fail(std::string(code)); }

std::uint16_t port_of(const native_runtime::core::file_commands::Url& url) {
  if (url.port) return *url.port;
  return url.scheme == "https" ? 443 : 80;
}

struct UrlHandle {
  CURLU* handle = curl_url();
  ~UrlHandle() { curl_url_cleanup(handle); }
};

// Copies the part into a string and releases curl's own buffer with curl_free. A failed call and a
// missing part both give nullopt.
std::optional<std::string> url_part(CURLU* handle, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// Waits for the reply head, then reads the body; the transfer is dropped on
// every way out, which closes its connection.
class Exchange {
 public:
  Exchange(http::HttpTransfer& transfer, AiCancelSignal* cancel) : transfer_(transfer), cancel_(cancel) {
    // The callback captures this object's address, which is why copying is deleted and the
    // destructor clears the waker.
    if (cancel_) cancel_->set_waker([this] { transfer_.wake(); });
  }
  ~Exchange() {
    if (cancel_) cancel_->clear_waker();
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // The transfer gathers the body itself (up to the limit), so this only
  // drives it, tests the reply head once it is there, and maps the outcome.
  base::Result<std::string> run() {
    bool head_checked = false;
    while (true) {
      // Tested before each step, so a signal fired during the poll ends the run without another
      // perform.
      if (cancelled()) return failure(kAborted);
      transfer_.perform();
      // The head is judged once, as soon as it is complete, so a bad status or an oversized
      // announced length ends the call without waiting for the body.
      if (!head_checked && transfer_.headers_complete()) {
        head_checked = true;
        if (auto refused = check_head(); !refused.empty()) return base::fail(std::move(refused));
      }
      if (transfer_.finished()) break;
      transfer_.poll(kWaitSlice);
    }
    // The order picks the code. Without a complete head the failure is a timeout or a network
    // error; with one, a broken body is an invalid response. The limit is tested before success,
    // so an oversized reply is reported as such even when the transfer also counts as failed.
    if (!transfer_.headers_complete()) return failure(transfer_.timed_out() ? kTimeout : kNetworkError);
    if (transfer_.over_limit()) return failure(kResponseTooLarge);
    if (!transfer_.succeeded()) return failure(transfer_.timed_out() ? kTimeout : kInvalidResponse);
    return transfer_.take_gathered_body();
  }

 private:
  bool cancelled() const { return cancel_ && cancel_->fired(); }

  // The status rule, then the announced length; "" when the head passes.
  std::string check_head() const {
    const auto& reply = transfer_.reply();
    if (reply.status < 200 || reply.status > 299) return std::string(kHttpErrorPrefix) + std::to_string(reply.status);
    // An announced length of exactly 2097152 passes. A reply that announces none is held by the
    // gather limit set on the request.
    if (reply.content_length && *reply.content_length > kMaxAiReplyBytes) return std::string(kResponseTooLarge);
    return {};
  }

  http::HttpTransfer& transfer_;
  AiCancelSignal* cancel_;
};

}  // namespace

bool library_reads_same_endpoint(const AiEndpoint& endpoint) {
  UrlHandle url;
  if (!url.handle) return false;
  if (curl_url_set(url.handle, CURLUPART_URL, endpoint.address.c_str(), 0) != CURLUE_OK) return false;
  const auto scheme = url_part(url.handle, CURLUPART_SCHEME, 0);
  const auto host = url_part(url.handle, CURLUPART_HOST, 0);
  // With this flag curl supplies the scheme's port when the address names none, so a plain https
  // address gives "443", the same as port_of.
  const auto port = url_part(url.handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || !endpoint.url.host) return false;
  return *scheme == endpoint.url.scheme && *host == *endpoint.url.host &&
         *port == std::to_string(port_of(endpoint.url));
}

base::Result<payload::Json> run_ai_exchange(const AiExchangeSettings& settings, const AiExchangeRequest& request) {
  const AiEndpoint& endpoint = *request.endpoint;
  if (!library_reads_same_endpoint(endpoint)) return failure(kInvalidConfig);
  if (request.cancel && request.cancel->fired()) return failure(kAborted);

  http::HttpClientOptions options;
  options.user_agent = std::string(kAiUserAgent);
  options.total_timeout = request.total_timeout;
  // Keeps the connect limit within the total: a total of 5000 ms gives 5000, one of 60000 ms gives
  // 8000.
  options.connect_timeout = std::min(kAiConnectTimeout, request.total_timeout);
  options.proxy = "";  // neither the desktop's nor the environment's proxy
  options.ca_file = settings.ca_file;
  if (*endpoint.url.host == "localhost") {
    // Loopback by definition; no resolver is asked.
    const std::string port = std::to_string(port_of(endpoint.url));
    options.resolve = {"localhost:" + port + ":127.0.0.1,[::1]"};
  }
  auto client = http::HttpClient::create(std::move(options));
  if (!client) return failure(kNetworkError);

  os::SecretBytes authorization(std::string_view("Authorization: Bearer "));
  authorization.append(request.trimmed_key);
  http::HttpRequest http_request;
  http_request.url = endpoint.address;
  http_request.secret_header = &authorization;
  http_request.gather_limit = kMaxAiReplyBytes;
  if (request.post) {
    http_request.method = "POST";
    http_request.headers = {"Content-Type: application/json"};
    http_request.body = request.body;
  }
  auto transfer = client->send(http_request);
  // Cleared before the result is tested, so a failed send passes through here as well.
  authorization.clear();
  if (!transfer) return failure(kNetworkError);

  // The lambda's scope ends the Exchange, and so clears the waker, before the transfer it refers
  // to is reset below.
  base::Result<std::string> body = [&] {
    Exchange exchange(**transfer, request.cancel);
    return exchange.run();
  }();
  transfer->reset();
  if (!body) return base::fail(std::move(body.error()));
  auto value = payload::parse_json(*body);
  if (!value) return failure(kInvalidResponse);
  return std::move(*value);
}

}  // namespace ai_provider
