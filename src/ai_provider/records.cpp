/*
 * Turns a JSON value into a request record and judges whether the record's fields keep to the
 * limits. These are two calls: parsing comes first, and the field check then takes key, model and
 * options before it walks the messages. Text is counted in Unicode scalars, array contents in
 * bytes of their compact JSON, which are also summed over the request. Each failed field check
 * gives the same error code, without naming the field.
 */
#include "ai_provider/records.h"

#include <array>
#include <cmath>

#include "ai_provider/errors.h"
#include "base/strings.h"
#include "base/unicode_text.h"
#include "base/utf8.h"
#include "payload/read.h"
#include "payload/write.h"

namespace ai_provider {

namespace {

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (auto each : allowed)
    if (value == each) return true;
  return false;
}

bool is_base64_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool is_image_data_url(std::string_view url) {
  const std::size_t comma = url.find(',');
  if (comma == std::string_view::npos) return false;
  // The part before the first comma must match exactly, so an extra parameter or an upper-case
  // media type is refused.
  if (!is_one_of(url.substr(0, comma), {"data:image/png;base64", "data:image/jpeg;base64", "data:image/webp;base64"}))
    return false;
  if (url.size() > kMaxAiContentBytes) return false;
  std::string_view data = url.substr(comma + 1);
  // Base64 text comes in groups of four: "QUI=" passes, the unpadded "QUI" does not, and neither
  // does a URL that ends at its comma.
  if (data.empty() || data.size() % 4 != 0) return false;
  // Padding is counted from the end and cut off before the alphabet test. "QQ==" leaves "QQ" and
  // passes, "Q===" has three signs and fails, and a sign in the middle fails as a foreign
  // character.
  std::size_t padding = 0;
  while (padding < data.size() && data[data.size() - 1 - padding] == '=') ++padding;
  if (padding > 2) return false;
  data.remove_suffix(padding);
  for (char c : data)
    if (!is_base64_character(c)) return false;
  return true;
}

bool check_part(const payload::Json& part) {
  if (!part.is_object()) return false;
  const auto type = part.find("type");
  if (type == part.end() || !type->is_string()) return false;
  const auto& kind = type->get_ref<const std::string&>();
  if (kind == "text") {
    const auto text = part.find("text");
    return text != part.end() && text->is_string() &&
           base::scalar_count(text->get_ref<const std::string&>()) <= kMaxAiTextCharacters;
  }
  if (kind != "image_url") return false;
  const auto image = part.find("image_url");
  if (image == part.end() || !image->is_object()) return false;
  const auto url = image->find("url");
  if (url == image->end() || !url->is_string() || !is_image_data_url(url->get_ref<const std::string&>()))
    return false;
  const auto detail = image->find("detail");
  // The field may be absent, but a present one must be one of the three strings; null is refused.
  if (detail == image->end()) return true;
  return detail->is_string() && is_one_of(detail->get_ref<const std::string&>(), {"low", "auto", "high"});
}

// One message's content, adding an array content's compact length to the running total.
bool check_message(const AiProviderNativeMessage& message, std::size_t& total_array_bytes) {
  if (!is_one_of(message.role, {"system", "user", "assistant"})) return false;
  const auto& content = message.content;
  if (content.is_string()) return base::scalar_count(content.get_ref<const std::string&>()) <= kMaxAiTextCharacters;
  if (!content.is_array()) return false;
  std::string compact;
  // Measured on the serialised form, so keys, quotes and escapes count towards the limit as well
  // as the values.
  payload::write_value(compact, content);
  total_array_bytes += compact.size();
  // Arrays are accepted from the user role only. The text limit holds for the parts together, so
  // two parts that each keep to it can still be refused as a pair.
  return compact.size() <= kMaxAiContentBytes && message.role == "user" && !content.empty() &&
         content.size() <= kMaxAiContentParts && count_ai_part_text(content) <= kMaxAiTextCharacters &&
         check_ai_content_parts(content);
}

}  // namespace

base::Result<AiProviderNativeRequest> parse_ai_provider_request(const payload::Json& value) {
  return payload::from_value<AiProviderNativeRequest>(value);
}

bool is_valid_ai_api_key(std::string_view trimmed_key) {
  if (trimmed_key.empty()) return false;
  std::size_t count = 0;
  for (std::size_t i = 0; i < trimmed_key.size();) {
    // The call moves `i` forward itself, hence the loop header without an increment.
    const char32_t c = base::next_code_point(trimmed_key, i);
    if (++count > kMaxAiApiKeyCharacters) return false;
    // Control characters fail, among them CR and LF, which would break the header line the key is
    // put in; 0x7F and 0x85 fail too, while inner spaces pass.
    if (!((c >= 0x20 && c <= 0x7E) || c >= 0xA0)) return false;
  }
  return base::is_valid_utf8(trimmed_key);
}

bool is_allowed_reasoning_effort(std::string_view value) { return is_one_of(value, {"low", "high", "max"}); }

// Must cope with unchecked parts, because check_message calls it before check_ai_content_parts.
// Malformed parts add nothing, and a "text" string is counted whatever the part's type.
std::size_t count_ai_part_text(const payload::Json& parts) {
  std::size_t count = 0;
  if (!parts.is_array()) return count;
  for (const auto& part : parts) {
    if (!part.is_object()) continue;
    const auto text = part.find("text");
    if (text != part.end() && text->is_string()) count += base::scalar_count(text->get_ref<const std::string&>());
  }
  return count;
}

bool check_ai_content_parts(const payload::Json& parts) {
  if (!parts.is_array()) return false;
  for (const auto& part : parts)
    if (!check_part(part)) return false;
  return true;
}

base::Status check_ai_request_fields(const AiProviderNativeRequest& request) {
  const auto refused = [] { return base::fail(std::string(kInvalidRequest)); };
  // Trimming serves the test only; the request is const and keeps its key as given.
  if (!is_valid_ai_api_key(base::trim_unicode(request.api_key))) return refused();
  const std::string_view model = base::trim_unicode(request.model);
  if (model.empty() || base::scalar_count(model) > kMaxAiModelCharacters) return refused();
  if (request.messages.empty() || request.messages.size() > kMaxAiMessages) return refused();
  // Both bounds are allowed, and an absent value passes.
  if (request.temperature && !(std::isfinite(*request.temperature) && *request.temperature >= 0.0 &&
                               *request.temperature <= 2.0))
    return refused();
  if (request.max_tokens && (*request.max_tokens < 1 || *request.max_tokens > kMaxAiTokens)) return refused();
  if (request.timeout_ms && (*request.timeout_ms < 1 || *request.timeout_ms > kMaxAiTimeoutMs)) return refused();
  if (request.reasoning_effort && !is_allowed_reasoning_effort(*request.reasoning_effort)) return refused();
  std::size_t total_array_bytes = 0;
  for (const auto& message : request.messages) {
    if (!check_message(message, total_array_bytes)) return refused();
    // Tested after each message, so the walk stops once the sum passes the limit, even if each
    // array kept to it alone.
    if (total_array_bytes > kMaxAiContentBytes) return refused();
  }
  return base::ok();
}

}  // namespace ai_provider
