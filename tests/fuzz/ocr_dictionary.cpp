// The character dictionary of a text-recognition package, read when the
// engine opens: accepted only as an array of 100 to 40000 strings whose
// first is empty and none over 32 bytes; what is accepted writes back to a
// text that reads as the same entries.
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "native_runtime/local_ocr/engine/engine.h"
#include "payload/json.h"

namespace engine = native_runtime::local_ocr::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto read = engine::read_ocr_dictionary(text);
  if (!read) {
    FUZZ_CHECK(read.error() == "ocr:model-dictionary");
    return 0;
  }
  FUZZ_CHECK(read->size() >= engine::kMinDictionaryEntries && read->size() <= engine::kMaxDictionaryEntries);
  FUZZ_CHECK((*read)[0].empty());
  for (const std::string& entry : *read) FUZZ_CHECK(entry.size() <= engine::kMaxDictionaryEntryBytes);
  const auto again = engine::read_ocr_dictionary(payload::Json(*read).dump());
  FUZZ_CHECK(again && *again == *read);
  return 0;
}
