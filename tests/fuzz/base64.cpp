// Base64 decoding of outside text in both alphabets: decoding is canonical,
// so whatever decodes encodes back to the very same text, and any bytes
// survive an encode and decode.
#include <algorithm>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.h"
#include "payload/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  if (auto bytes = payload::decode_base64_standard(text)) {
    FUZZ_CHECK(payload::encode_base64_standard(*bytes) == text);
  }
  if (auto bytes = payload::decode_base64_url_unpadded(text)) {
    FUZZ_CHECK(payload::encode_base64_url_unpadded(*bytes) == text);
  }
  const std::span<const std::uint8_t> raw(data, size);
  const auto standard = payload::decode_base64_standard(payload::encode_base64_standard(raw));
  FUZZ_CHECK(standard && std::equal(standard->begin(), standard->end(), raw.begin(), raw.end()));
  const auto url = payload::decode_base64_url_unpadded(payload::encode_base64_url_unpadded(raw));
  FUZZ_CHECK(url && std::equal(url->begin(), url->end(), raw.begin(), raw.end()));
  return 0;
}
