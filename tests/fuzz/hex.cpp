// Hexadecimal decoding of outside text: whatever decodes encodes back to the
// same text in lower case, and any bytes survive an encode and decode.
#include <algorithm>
#include <cstdint>
#include <span>

#include "base/hex.h"
#include "base/strings.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  if (auto bytes = base::hex_decode(text)) {
    FUZZ_CHECK(bytes->size() * 2 == text.size());
    FUZZ_CHECK(base::hex_encode(*bytes) == base::ascii_lower(text));
  }
  const std::span<const std::uint8_t> raw(data, size);
  const auto back = base::hex_decode(base::hex_encode(raw));
  FUZZ_CHECK(back && std::equal(back->begin(), back->end(), raw.begin(), raw.end()));
  return 0;
}
