// Wrappers of the commands of the AI provider:
// argument keys in reading order, injected values included.
#include "app/ipc/bodies/ai_provider.h"

#include "app/ipc/wrapper.h"

namespace app::ipc::wrappers {

PLOVARIX_SYNC_COMMAND(cancel_private_ai_completion, "requestId")
PLOVARIX_ASYNC_COMMAND(list_ai_provider_models, "url", "apiKey", "allowPrivateHttp")
PLOVARIX_ASYNC_COMMAND(request_private_ai_completion, "request")

}  // namespace app::ipc::wrappers
