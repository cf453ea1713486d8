#pragma once
// Where a request may go: https to any host; plain http only to this machine,
// or to a private network address when the user allows it. The class is
// judged on the parsed host (so 127.1, LOCALHOST and loc%61lhost are judged as
// the standard reads them) and no name is ever resolved. The serialisation of
// the accepted URL is the one address every later step sends to.
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/core/file_commands/url.h"

namespace ai_provider {

enum class AiHostClass { Loopback, Private, Other };

struct AiEndpoint {
  native_runtime::core::file_commands::Url url;
  std::string address;  // url.href()
  AiHostClass host_class = AiHostClass::Other;
};

inline constexpr std::size_t kMaxAiEndpointBytes = 2048;

AiHostClass classify_ai_host(const native_runtime::core::file_commands::Url& url);

// The accepted endpoint, or "ai-provider:invalid_config".
base::Result<AiEndpoint> check_ai_endpoint(std::string_view url, bool allow_private_http);

}  // namespace ai_provider
