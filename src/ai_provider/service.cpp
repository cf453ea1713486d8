/*
 * Carries a chat completion from the page's request to the text of the provider's first choice,
 * and fetches a provider's model names. A completion with an id is registered first, so that the
 * page can cancel it; each call then joins the set of live signals, through which the exit reaches
 * it. After that, complete() checks the request, builds the body, sends it and reads the reply,
 * and looks at the signal around those steps so that a cancel wins over other outcomes. Listing
 * models shares the endpoint check and the exchange, but not the registry.
 */
#include "ai_provider/service.h"

#include "ai_provider/errors.h"
#include "base/strings.h"
#include "base/unicode_text.h"
#include "payload/write.h"

namespace ai_provider {

namespace {

// Host and model must match the same entry, so a listed model name served from another host does
// not count. The search goes on after a matching host without the model, which lets one host have
// several entries. An address without a host matches nothing.
bool built_in_model(const AiEndpoint& endpoint, std::string_view model, const std::vector<AiBuiltInHost>& hosts) {
  if (!endpoint.url.host) return false;
  for (const auto& host : hosts) {
    if (host.host != *endpoint.url.host) continue;
    for (const auto& name : host.models)
      if (base::ascii_lower(name) == base::ascii_lower(model)) return true;
  }
  return false;
}

// Each segment gets its own leading slash: "v1" and "models" give "/v1/models", and no segments
// give an empty string.
std::string path_of(const native_runtime::core::file_commands::Url& url) {
  std::string path;
  for (const auto& segment : url.path) path += "/" + segment;
  return path;
}

}  // namespace

std::vector<AiBuiltInHost> default_ai_built_in_hosts() {
  return {{"api.deepseek.com", {"deepseek-v4-pro", "deepseek-v4-flash"}},
          {"open.bigmodel.cn", {"glm-5.3", "glm-5.3-flash"}}};
}

base::Result<AiEndpoint> prepare_ai_request(const AiProviderNativeRequest& request) {
  auto endpoint = check_ai_endpoint(request.url, request.allow_private_http);
  if (!endpoint) return endpoint;
  // Reached only with an accepted address, so a request wrong in both ways answers with the
  // address's error.
  if (auto fields = check_ai_request_fields(request); !fields) return base::fail(std::move(fields.error()));
  return endpoint;
}

payload::Json build_ai_request_body(const AiProviderNativeRequest& request, const AiEndpoint& endpoint,
                                    const std::vector<AiBuiltInHost>& built_in_hosts) {
  // The request keeps the model as received; both the body and the built-in look-up need it
  // without the surrounding white space.
  const std::string_view model = base::trim_unicode(request.model);
  payload::Json messages = payload::Json::array();
  for (const auto& message : request.messages)
    messages.push_back(payload::Json{{"content", message.content}, {"role", message.role}});
  payload::Json body{{"messages", std::move(messages)},
                     {"model", std::string(model)},
                     {"stream", false},
                     {"temperature", request.temperature.value_or(kAiDefaultTemperature)}};
  // Left out when unset, so the provider's own limit applies, whereas the temperature is sent even
  // when the page gave none.
  if (request.max_tokens) body["max_tokens"] = *request.max_tokens;
  // A listed model without a chosen effort gets "low". For other models the field is left out,
  // even if the page set one.
  if (built_in_model(endpoint, model, built_in_hosts))
    body["reasoning_effort"] = request.reasoning_effort.value_or("low");
  return body;
}

base::Result<std::string> read_ai_choice(payload::Json reply) {
  payload::Json* choice = nullptr;
  if (reply.is_object()) {
    const auto choices = reply.find("choices");
    if (choices != reply.end() && choices->is_array() && !choices->empty()) choice = &(*choices)[0];
  }
  if (!choice || !choice->is_object()) return base::fail(std::string(kEmptyResponse));
  // Looked at before the text, so a reply cut off before any text came counts as truncated, not
  // empty. A missing or different reason is no error.
  const auto finish = choice->find("finish_reason");
  if (finish != choice->end() && finish->is_string() && finish->get_ref<const std::string&>() == "length")
    return base::fail(std::string(kResponseTruncated));
  const auto message = choice->find("message");
  if (message == choice->end() || !message->is_object()) return base::fail(std::string(kEmptyResponse));
  const auto content = message->find("content");
  // White space alone counts as empty, but text that has more in it is returned untrimmed.
  if (content == message->end() || !content->is_string() || base::is_unicode_blank(content->get_ref<const std::string&>()))
    return base::fail(std::string(kEmptyResponse));
  return std::move(content->get_ref<std::string&>());
}

// Entries without a string id are skipped rather than failing the list: {"id":"a"}, {"id":5}, "x"
// gives just "a". Duplicates stay.
std::vector<std::string> collect_ai_models(const payload::Json& data) {
  std::vector<std::string> ids;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    if (id != entry.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

// A call known to the service while it runs, so that the exit can end it.
class AiProviderService::LiveCall {
 public:
  // Joining the set and reading ending_ happen under one lock, so a call that races with the exit
  // is either found in the set or sees the flag here. Checking the flag before the insert, outside
  // the lock, would let a call slip between the two.
  LiveCall(AiProviderService& service, AiCancelSignal& signal) : service_(service), signal_(signal) {
    std::lock_guard lock(service_.live_mutex_);
    service_.live_.insert(&signal_);
    if (service_.ending_) signal_.fire();
  }
  // The set holds plain pointers, so this must run before the signal dies; callers therefore
  // declare the LiveCall after whatever owns the signal.
  ~LiveCall() {
    std::lock_guard lock(service_.live_mutex_);
    service_.live_.erase(&signal_);
  }
  LiveCall(const LiveCall&) = delete;
  LiveCall& operator=(const LiveCall&) = delete;

 private:
  AiProviderService& service_;
  AiCancelSignal& signal_;
};

AiProviderService::AiProviderService(const os::Env& env, AiProviderSettings settings)
    : settings_(std::move(settings)), registry_(env) {}

// Holding the lock through the loop keeps each signal alive, as its LiveCall cannot leave
// meanwhile. For the same reason a waker must not wait for a call to finish. The flag is not reset
// afterwards.
void AiProviderService::end_running_calls() {
  std::lock_guard lock(live_mutex_);
  ending_ = true;
  for (AiCancelSignal* signal : live_) signal->fire();
}

base::Result<payload::Json> AiProviderService::request_completion(const AiProviderNativeRequest& request) {
  if (!request.request_id) {
    // Not cancellable by the page, but still by the exit.
    AiCancelSignal own;
    LiveCall live(*this, own);
    return complete(request, own);
  }
  // An id cancelled beforehand fails here with the aborted code, before the request is checked or
  // sent.
  auto registration = registry_.register_ai_request(*request.request_id);
  if (!registration) return base::fail(std::move(registration.error()));
  LiveCall live(*this, registration->signal());
  return complete(request, registration->signal());
}

base::Result<payload::Json> AiProviderService::complete(const AiProviderNativeRequest& request, AiCancelSignal& cancel) {
  const auto aborted = [&] { return cancel.fired(); };
  auto endpoint = prepare_ai_request(request);
  // Comes before the endpoint's error, so a request that is both cancelled and invalid answers as
  // aborted.
  if (aborted()) return base::fail(std::string(kAborted));
  if (!endpoint) return base::fail(std::move(endpoint.error()));
  std::string body;
  payload::write_value(body, build_ai_request_body(request, *endpoint, settings_.built_in_hosts));
  // Measures the text as it will be sent, with keys, quotes and escapes, which the limits on
  // single fields do not count.
  if (body.size() > kMaxAiContentBytes) return base::fail(std::string(kInvalidRequest));
  // The exchange points at the local endpoint and signal, so both must stay in place until
  // run_ai_exchange returns.
  const AiExchangeRequest exchange{
      .endpoint = &*endpoint,
      .post = true,
      .body = std::move(body),
      .trimmed_key = base::trim_unicode(request.api_key),
      .total_timeout = request.timeout_ms ? std::chrono::milliseconds(*request.timeout_ms) : kAiCompletionTimeout,
      .cancel = &cancel};
  auto reply = run_ai_exchange(settings_.exchange, exchange);
  // A cancel during the exchange may show up as some network error, or come just after a good
  // reply; either way the answer is the aborted code.
  if (aborted()) return base::fail(std::string(kAborted));
  if (!reply) return base::fail(std::move(reply.error()));
  auto content = read_ai_choice(std::move(*reply));
  if (!content) return base::fail(std::move(content.error()));
  return payload::Json{{"content", std::move(*content)}};
}

base::Status AiProviderService::cancel_completion(std::string_view request_id) {
  return registry_.cancel_ai_completion(request_id);
}

base::Result<std::vector<std::string>> AiProviderService::list_models(std::string_view url, std::string_view api_key,
                                                                      bool allow_private_http) {
  auto endpoint = check_ai_endpoint(url, allow_private_http);
  if (!endpoint) return base::fail(std::move(endpoint.error()));
  const std::string_view key = base::trim_unicode(api_key);
  // The slash is part of the suffix: "/v1/models" passes, while "/v1/mymodels" and
  // "/v1/chat/completions" do not. A bad key gives the same code.
  if (!path_of(endpoint->url).ends_with("/models") || !is_valid_ai_api_key(key))
    return base::fail(std::string(kInvalidConfig));
  // No id is registered, so the page cannot cancel a listing; only the exit can fire this signal.
  AiCancelSignal own;
  LiveCall live(*this, own);
  AiExchangeRequest exchange;
  exchange.endpoint = &*endpoint;
  exchange.trimmed_key = key;
  exchange.total_timeout = settings_.model_list_timeout;
  exchange.cancel = &own;
  auto reply = run_ai_exchange(settings_.exchange, exchange);
  if (!reply) return base::fail(std::move(reply.error()));
  if (!reply->is_object()) return base::fail(std::string(kInvalidResponse));
  const auto data = reply->find("data");
  if (data == reply->end() || !data->is_array()) return base::fail(std::string(kInvalidResponse));
  return collect_ai_models(*data);
}

}  // namespace ai_provider
