#pragma once
// The AI provider's commands over one registry: chat completions (with their
// cancellation) and model listing. Made once at assembly; the built-in
// provider hosts are configuration given here, so tests can name their own.
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ai_provider/endpoint_policy.h"
#include "ai_provider/exchange.h"
#include "ai_provider/records.h"
#include "ai_provider/registry.h"
#include "base/result.h"
#include "payload/json.h"

namespace os {
class Env;
}

namespace ai_provider {

inline constexpr std::chrono::milliseconds kAiCompletionTimeout{45000};
inline constexpr std::chrono::milliseconds kAiModelListTimeout{15000};
inline constexpr double kAiDefaultTemperature = 0.7;

// A provider host whose listed models take "reasoning_effort".
struct AiBuiltInHost {
  std::string host;                 // compared exactly with the parsed host
  std::vector<std::string> models;  // compared ignoring ASCII case with the trimmed model
};

// The public API hosts of the two services whose models are listed.
std::vector<AiBuiltInHost> default_ai_built_in_hosts();

struct AiProviderSettings {
  std::vector<AiBuiltInHost> built_in_hosts = default_ai_built_in_hosts();
  AiExchangeSettings exchange;
  std::chrono::milliseconds model_list_timeout = kAiModelListTimeout;  // shorter only in tests
};

// The endpoint, after the policy and then the field rules.
base::Result<AiEndpoint> prepare_ai_request(const AiProviderNativeRequest& request);
// The provider's request body, keys in ascending order.
payload::Json build_ai_request_body(const AiProviderNativeRequest& request, const AiEndpoint& endpoint,
                                    const std::vector<AiBuiltInHost>& built_in_hosts);
// The first choice's text as sent, or "ai-provider:response_truncated" /
// "ai-provider:empty_response". The text is moved out of `reply`.
base::Result<std::string> read_ai_choice(payload::Json reply);
// The string "id" of every object of a models reply's "data", in order.
std::vector<std::string> collect_ai_models(const payload::Json& data);

class AiProviderService {
 public:
  // `env` (the registry's clock) outlives the service.
  explicit AiProviderService(const os::Env& env, AiProviderSettings settings = {});

  // {"content": text}, or an error code.
  base::Result<payload::Json> request_completion(const AiProviderNativeRequest& request);
  base::Status cancel_completion(std::string_view request_id);
  base::Result<std::vector<std::string>> list_models(std::string_view url, std::string_view api_key,
                                                     bool allow_private_http);

  // At exit: every running call ends at once with "ai-provider:aborted"
  // (dropping its connection), and later calls answer so without sending, so
  // that no call holds the runtime's shutdown for its whole time-out.
  void end_running_calls();

  AiRequestRegistry& registry() { return registry_; }
  const AiProviderSettings& settings() const { return settings_; }

 private:
  class LiveCall;
  base::Result<payload::Json> complete(const AiProviderNativeRequest& request, AiCancelSignal& cancel);

  AiProviderSettings settings_;
  AiRequestRegistry registry_;
  std::mutex live_mutex_;
  bool ending_ = false;
  std::set<AiCancelSignal*> live_;
};

}  // namespace ai_provider
