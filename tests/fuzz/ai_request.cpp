// The AI completion request as a page sends it: JSON text read as the record
// (object or array form), then the field rules. The rules never fail on a
// record the reader gave, and they answer only their one code.
#include <cstdint>

#include "ai_provider/records.h"
#include "fuzz/fuzz_check.h"
#include "payload/read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = payload::parse_json(fuzz::text_of(data, size));
  if (!value) return 0;
  auto request = ai_provider::parse_ai_provider_request(*value);
  if (!request) {
    FUZZ_CHECK(!request.error().empty());
    return 0;
  }
  const auto checked = ai_provider::check_ai_request_fields(*request);
  if (!checked) FUZZ_CHECK(checked.error() == "ai-provider:invalid_request");
  for (const auto& message : request->messages) {
    if (message.content.is_array()) {
      FUZZ_CHECK(ai_provider::count_ai_part_text(message.content) <= size);
      (void)ai_provider::check_ai_content_parts(message.content);
    }
  }
  return 0;
}
