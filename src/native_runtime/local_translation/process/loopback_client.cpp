/*
 * Creates and frees the pair of libcurl handles that a server's requests run on.
 */
#include "native_runtime/local_translation/process/loopback_client.h"

#include <curl/curl.h>

namespace native_runtime::local_translation::process {

std::unique_ptr<LoopbackClient> LoopbackClient::create() {
  // The static runs the global set-up once per process and keeps its outcome, so after a failure
  // every later call returns null too.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return nullptr;
  CURL* easy = curl_easy_init();
  if (!easy) return nullptr;
  CURLM* multi = curl_multi_init();
  if (!multi) {
    curl_easy_cleanup(easy);
    return nullptr;
  }
  return std::unique_ptr<LoopbackClient>(new LoopbackClient(easy, multi));
}

LoopbackClient::~LoopbackClient() {
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
  curl_easy_cleanup(static_cast<CURL*>(easy_));
}

}  // namespace native_runtime::local_translation::process
