// The JSON transcript whisper-cli writes, read back for the simplified-
// Chinese pass: anything accepted comes out as one compact document with
// the members of every object in ascending byte order, which the pass then
// leaves as it is apart from its conversions.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "native_runtime/transcription/media/transcription_steps.h"
#include "payload/read.h"
#include "payload/write.h"

namespace media = native_runtime::transcription::media;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto simplified = media::simplified_transcript_json(text);
  if (!simplified) {
    FUZZ_CHECK(simplified.error() == media::kInvalidJsonOutput);
    return 0;
  }
  auto document = payload::parse_json(*simplified);
  FUZZ_CHECK(document.has_value());
  std::string again;
  payload::write_value(again, *document);
  FUZZ_CHECK(again == *simplified);
  return 0;
}
