// Bodies of the AI provider: completions, their cancellation and model listing.
#include "app/ipc/bodies/ai_provider.h"

namespace app::ipc::bodies {

// The id goes to the same ai_provider service that request_private_ai_completion uses, which is
// where the two calls can meet.
base::Status cancel_private_ai_completion(ToolServices& services, const std::string& request_id) {
  return services.ai_provider.cancel_completion(request_id);
}

base::Result<std::vector<std::string>> list_ai_provider_models(ToolServices& services, const std::string& url,
                                                               const std::string& api_key, bool allow_private_http) {
  return services.ai_provider.list_models(url, api_key, allow_private_http);
}

// Hands the request record on whole; the service's JSON answer or error text becomes the command's
// result without change.
base::Result<payload::Json> request_private_ai_completion(ToolServices& services,
                                                          const args::AiProviderNativeRequest& request) {
  return services.ai_provider.request_completion(request);
}

}  // namespace app::ipc::bodies
