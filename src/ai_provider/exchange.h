#pragma once
// One HTTP exchange with an AI provider: a client made for the call, one
// request with the key as a bearer header, the 2xx rule, a reply body read
// whole up to 2 MiB and parsed as one JSON value, and every failure mapped to
// one of the provider's codes. The provider's own texts never come back, and
// the key appears in no log line and no error.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ai_provider/endpoint_policy.h"
#include "base/result.h"
#include "payload/json.h"

namespace ai_provider {

class AiCancelSignal;

inline constexpr std::string_view kAiUserAgent = "PlovArix/3.4.0 local-ai-provider";
inline constexpr std::chrono::milliseconds kAiConnectTimeout{8000};
inline constexpr std::size_t kMaxAiReplyBytes = 2097152;

struct AiExchangeSettings {
  // A CA bundle instead of the system's; only tests set it.
  std::optional<std::string> ca_file;
};

struct AiExchangeRequest {
  const AiEndpoint* endpoint = nullptr;
  bool post = false;  // POST with a JSON body, else GET without one
  std::string body;
  std::string_view trimmed_key;
  std::chrono::milliseconds total_timeout{0};
  // Ends the exchange at once with "ai-provider:aborted" when fired.
  AiCancelSignal* cancel = nullptr;
};

// The reply's JSON value, or the provider's error code.
base::Result<payload::Json> run_ai_exchange(const AiExchangeSettings& settings, const AiExchangeRequest& request);

// Whether the HTTP library's own reading of `endpoint.address` names the
// scheme, host and port the policy checked.
bool library_reads_same_endpoint(const AiEndpoint& endpoint);

}  // namespace ai_provider
