/*
 * Turns a list of texts into one JSON POST to the local server and its reply into translations or
 * an error code. post_translate_batch builds the body once, then loops: it looks at the cancel
 * flag, the child process and, until that has succeeded once, the owner of the port, before
 * send_once makes a single request. Only a port that takes no connection yet leads to another
 * round. The callbacks fill the Transfer that send_once reads between waits. No lock is taken
 * here, so a server must handle one call at a time.
 */
#include "native_runtime/local_translation/process/batch.h"

#include <curl/curl.h>

#include <memory>

#include "native_runtime/local_translation/process/loopback_client.h"
#include "native_runtime/local_translation/process/peer_check.h"
#include "native_runtime/local_translation/process/server.h"
#include "os/env.h"
#include "payload/read.h"
#include "payload/write.h"

namespace native_runtime::local_translation::process {

namespace {

constexpr long kConnectTimeoutMillis = 500;
constexpr long kRequestTimeoutMillis = 30000;
constexpr int kWakeMillis = 50;
constexpr std::chrono::milliseconds kRetryDelay{100};

struct Transfer {
  std::string body;
  long status = 0;
  bool headers_done = false;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // A reply of exactly kMaxReplyBytes still fits. Returning 0 for a non-empty chunk makes libcurl
  // abort the transfer with a write error, and too_large records that size was the cause.
  if (transfer.body.size() + bytes > kMaxReplyBytes) {
    transfer.too_large = true;
    return 0;
  }
  transfer.body.append(data, bytes);
  return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // libcurl calls this once per header line. In "HTTP/1.1 200 OK" the space is at index 8, so the
  // three characters from 9 give 200. A status line clears headers_done because an interim 1xx
  // block may precede the real reply, and the blank line ending such a block does not count.
  if (line.starts_with("HTTP/")) {
    transfer.headers_done = false;
    const auto space = line.find(' ');
    transfer.status = space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
  } else if ((line == "\r\n" || line == "\n") && !(transfer.status >= 100 && transfer.status < 200)) {
    transfer.headers_done = true;
  }
  return size * count;
}

struct Attempt {
  enum class End { Reply, Refused, Failed } end = End::Failed;
  std::string error;
  std::string body;
};

Attempt failed(std::string_view code) { return {Attempt::End::Failed, std::string(code), {}}; }

bool is_success(long status) { return status >= 200 && status <= 299; }

// One POST, waited for in 50 ms steps that look at the cancel flag and the
// deadline.
Attempt send_once(os::Env& env, TranslationServer& server, const std::string& body, const std::atomic<bool>& cancel,
                  std::uint64_t deadline) {
  CURL* easy = static_cast<CURL*>(server.client->easy());
  CURLM* multi = static_cast<CURLM*>(server.client->multi());
  Transfer transfer;
  // The reset drops the previous request's options but keeps open connections, so every option has
  // to be set again below.
  curl_easy_reset(easy);
  const std::string authorization = "Authorization: Bearer " + server.token;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  for (const char* header : {authorization.c_str(), "Content-Type: application/json", "Expect:"}) {
    // On failure the old list is untouched and headers still owns it. From the second header on,
    // success returns the head that headers already holds, so without the release the reset would
    // free the list just grown.
    curl_slist* grown = curl_slist_append(headers.get(), header);
    if (!grown) return failed(kStart);
    headers.release();
    headers.reset(grown);
  }
  curl_easy_setopt(easy, CURLOPT_URL, server.request_url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMillis);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kRequestTimeoutMillis);
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  // libcurl does not copy the body, so the caller's string has to outlive the transfer.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return failed(kStart);
  // Declared after transfer and headers, so on each return the handle is detached before the
  // memory it points to goes away, and a later attempt can add it again.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi, easy};

  std::optional<CURLcode> result;
  while (!result) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) return failed(kStart);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
    }
    if (result) break;
    if (cancel.load()) return failed(kCancelled);
    if (transfer.headers_done && !is_success(transfer.status)) return failed(kEngine);
    if (env.monotonic_millis() >= deadline) return failed(kTimeout);
    if (curl_multi_poll(multi, nullptr, 0, kWakeMillis, nullptr) != CURLM_OK) return failed(kStart);
  }
  if (*result == CURLE_OK) {
    if (!is_success(transfer.status)) return failed(kEngine);
    return {Attempt::End::Reply, {}, std::move(transfer.body)};
  }
  // This test comes before the result codes: once headers have arrived, a broken transfer is an
  // engine error, even when libcurl itself reports a time-out.
  if (transfer.too_large || transfer.headers_done) return failed(kEngine);
  // The one outcome worth another try: no connection was made, so no text was sent.
  if (*result == CURLE_COULDNT_CONNECT) return {Attempt::End::Refused, {}, {}};
  if (*result == CURLE_OPERATION_TIMEDOUT) return failed(kTimeout);
  return failed(kStart);
}

}  // namespace

std::string translate_batch_body(std::string_view from, std::string_view to, const std::vector<std::string>& texts) {
  std::string out = "{\"from\":";
  payload::write_string(out, from);
  out += ",\"to\":";
  payload::write_string(out, to);
  out += ",\"texts\":[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    payload::write_string(out, texts[i]);
  }
  out += "],\"html\":false}";
  return out;
}

base::Result<std::vector<std::string>> read_translate_response(std::string_view body) {
  auto response = payload::from_text<TranslateResponse>(body);
  if (!response) return std::unexpected(response.error());
  return std::move(response->results);
}

base::Result<std::vector<std::string>> post_translate_batch(os::Env& env, TranslationServer& server,
                                                            std::string_view from, std::string_view to,
                                                            const std::vector<std::string>& texts,
                                                            const std::atomic<bool>& cancel,
                                                            const BatchOptions& options) {
  const std::string body = translate_batch_body(from, to, texts);
  const std::uint64_t deadline = env.monotonic_millis() + static_cast<std::uint64_t>(options.deadline.count());
  for (;;) {
    if (cancel.load()) return base::fail(std::string(kCancelled));
    // A child that has exited will not open the port any more, so waiting for the deadline would
    // be pointless.
    if (!server.child.valid() || server.child.await_exit(std::chrono::milliseconds(0))) {
      return base::fail(std::string(kStart));
    }
    bool refused = false;
    if (!server.peer_verified) {
      switch (check_listening_peer(env, server.port, server.child.pid())) {
        case PeerCheck::Listening:
          server.peer_verified = true;
          break;
        case PeerCheck::Foreign:
          // Whoever holds the port must not get the token: nothing is sent.
          stop_translation_server(server);
          return base::fail(std::string(kStart));
        case PeerCheck::NotListening:
          refused = true;
          break;
      }
    }
    if (!refused) {
      auto attempt = send_once(env, server, body, cancel, deadline);
      if (attempt.end == Attempt::End::Failed) return base::fail(std::move(attempt.error));
      if (attempt.end == Attempt::End::Reply) {
        auto results = read_translate_response(attempt.body);
        // Results belong to texts by position, so a reply with 2 results for 3 texts is rejected
        // whole, as is one with an empty or oversized result.
        if (!results || results->size() != texts.size()) return base::fail(std::string(kEngine));
        for (const auto& result : *results) {
          if (result.empty() || result.size() > kMaxResultBytes) return base::fail(std::string(kEngine));
        }
        server.last_use_millis = env.monotonic_millis();
        return std::move(*results);
      }
      refused = true;
    }
    // Tested after the attempt, so at least one is made. Running out here means no round got a
    // connection, hence the start error and not the time-out that send_once gives.
    if (env.monotonic_millis() >= deadline) return base::fail(std::string(kStart));
    env.sleep_for(kRetryDelay);
  }
}

}  // namespace native_runtime::local_translation::process
