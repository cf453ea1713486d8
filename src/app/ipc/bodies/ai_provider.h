#pragma once
// Bodies of the commands of the AI provider. The command wrappers read the
// arguments and call these; each returns its answer or an error text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/argument_records.h"
#include "app/ipc/body_types.h"
#include "base/result.h"
#include "payload/json.h"
#include "payload/record.h"

namespace app::ipc::bodies {

base::Status cancel_private_ai_completion(const std::string& request_id);
base::Result<std::vector<std::string>> list_ai_provider_models(const std::string& url, const std::string& api_key,
                                                               bool allow_private_http);
base::Result<payload::Json> request_private_ai_completion(const args::AiProviderNativeRequest& request);

}  // namespace app::ipc::bodies
