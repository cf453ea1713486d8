#pragma once
// Bodies of the commands of the AI provider. The command wrappers read the
// arguments and call these; each returns its answer or an error text.
#include <string>
#include <vector>

#include "app/ipc/argument_records.h"
#include "app/services/tool_services.h"
#include "base/result.h"
#include "payload/json.h"

namespace app::ipc::bodies {

using ::app::services::ToolServices;

base::Status cancel_private_ai_completion(ToolServices& services, const std::string& request_id);
base::Result<std::vector<std::string>> list_ai_provider_models(ToolServices& services, const std::string& url,
                                                               const std::string& api_key, bool allow_private_http);
base::Result<payload::Json> request_private_ai_completion(ToolServices& services,
                                                          const args::AiProviderNativeRequest& request);

}  // namespace app::ipc::bodies
