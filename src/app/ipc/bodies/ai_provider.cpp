// Bodies of the AI provider.
#include "app/ipc/bodies/ai_provider.h"

PLOVARIX_NOT_BUILT_YET("cancel_private_ai_completion", "list_ai_provider_models", "request_private_ai_completion")

namespace app::ipc::bodies {

base::Status cancel_private_ai_completion(const std::string&) { return not_built("cancel_private_ai_completion"); }

base::Result<std::vector<std::string>> list_ai_provider_models(const std::string&, const std::string&, bool) {
  return not_built("list_ai_provider_models");
}

base::Result<payload::Json> request_private_ai_completion(const args::AiProviderNativeRequest&) {
  return not_built("request_private_ai_completion");
}

}  // namespace app::ipc::bodies
