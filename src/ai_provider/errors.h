#pragma once
// The AI provider's answers to the page. None carries the provider's own text,
// the address or the key.
#include <string_view>

namespace ai_provider {

inline constexpr std::string_view kInvalidRequest = "ai-provider:invalid_request";
inline constexpr std::string_view kInvalidConfig = "ai-provider:invalid_config";
inline constexpr std::string_view kAborted = "ai-provider:aborted";
inline constexpr std::string_view kTimeout = "ai-provider:timeout";
inline constexpr std::string_view kNetworkError = "ai-provider:network_error";
inline constexpr std::string_view kInvalidResponse = "ai-provider:invalid_response";
inline constexpr std::string_view kResponseTooLarge = "ai-provider:response_too_large";
inline constexpr std::string_view kResponseTruncated = "ai-provider:response_truncated";
inline constexpr std::string_view kEmptyResponse = "ai-provider:empty_response";
inline constexpr std::string_view kHttpErrorPrefix = "ai-provider:http_error:";

}  // namespace ai_provider
