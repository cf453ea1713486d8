#pragma once
// The chat-completion request a page sends, and the rules its fields must pass
// before anything leaves the machine. Reading follows the payload layer (the
// object form by key, or the positional array form); the rules answer one
// code, "ai-provider:invalid_request", whichever fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "payload/json.h"
#include "payload/record.h"

namespace ai_provider {

struct AiProviderNativeMessage {
  std::string role;
  payload::Json content;  // kept as received: a string, or the parts of a user message
};

struct AiProviderNativeRequest {
  std::string url;
  std::string api_key;
  std::string model;
  std::vector<AiProviderNativeMessage> messages;
  std::optional<std::uint32_t> max_tokens;
  std::optional<double> temperature;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> reasoning_effort;
  bool allow_private_http = false;
  bool diagnostics = false;  // read and carried; changes nothing
  std::optional<std::string> request_id;
};

inline constexpr std::size_t kMaxAiApiKeyCharacters = 8192;
inline constexpr std::size_t kMaxAiModelCharacters = 256;
inline constexpr std::size_t kMaxAiMessages = 12;
inline constexpr std::size_t kMaxAiTextCharacters = 50000;
inline constexpr std::size_t kMaxAiContentParts = 8;
inline constexpr std::size_t kMaxAiContentBytes = 8388608;  // array contents together, and one image URL
inline constexpr std::uint32_t kMaxAiTokens = 16384;
inline constexpr std::uint64_t kMaxAiTimeoutMs = 180000;

// The JSON value of the command's "request" argument; the error is the
// reader's text (missing field, duplicate field, invalid type or length).
base::Result<AiProviderNativeRequest> parse_ai_provider_request(const payload::Json& value);

// For a key already trimmed of White_Space: 1 to 8192 code points, each
// printable ASCII or U+00A0 and above.
bool is_valid_ai_api_key(std::string_view trimmed_key);
bool is_allowed_reasoning_effort(std::string_view value);
// Code points of the string "text" members of one array content, whatever the parts' types.
std::size_t count_ai_part_text(const payload::Json& parts);
bool check_ai_content_parts(const payload::Json& parts);
// Every rule but those of the address, the private-HTTP flag and the request id.
base::Status check_ai_request_fields(const AiProviderNativeRequest& request);

}  // namespace ai_provider

template <>
struct payload::RecordTraits<ai_provider::AiProviderNativeMessage> {
  using M = ai_provider::AiProviderNativeMessage;
  static constexpr std::string_view name = "AiProviderNativeMessage";
  static constexpr auto fields = std::tuple{payload::field("role", &M::role), payload::field("content", &M::content)};
};

// Past the first four, every field may be left out of either form; a null
// optional is none, while a null flag fails reading.
template <>
struct payload::RecordTraits<ai_provider::AiProviderNativeRequest> {
  using R = ai_provider::AiProviderNativeRequest;
  static constexpr std::string_view name = "AiProviderNativeRequest";
  static constexpr auto fields = std::tuple{
      payload::field("url", &R::url),
      payload::field("apiKey", &R::api_key),
      payload::field("model", &R::model),
      payload::field("messages", &R::messages),
      payload::defaulted("maxTokens", &R::max_tokens),
      payload::defaulted("temperature", &R::temperature),
      payload::defaulted("timeoutMs", &R::timeout_ms),
      payload::defaulted("reasoningEffort", &R::reasoning_effort),
      payload::defaulted("allowPrivateHttp", &R::allow_private_http),
      payload::defaulted("diagnostics", &R::diagnostics),
      payload::defaulted("requestId", &R::request_id)};
};
