// JSON text from pages, files and pipes, read by the program's own reader.
// Differential check against nlohmann's parser: where both accept a text,
// both give the same value. The pull reader (records read straight from
// text) accepts exactly what the DOM reader accepts, with the same failure
// text.
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "payload/json.h"
#include "payload/read.h"
#include "payload/text_source.h"
#include "payload/write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto ours = payload::parse_json_value(text);
  const auto pulled = payload::from_text<payload::Json>(text);
  FUZZ_CHECK(ours.has_value() == pulled.has_value());
  if (!ours) {
    FUZZ_CHECK(pulled.error() == ours.error().text);
  } else {
    FUZZ_CHECK(*pulled == *ours);
  }
  const payload::Json theirs = payload::Json::parse(text.begin(), text.end(), nullptr, false);
  if (ours && !theirs.is_discarded()) FUZZ_CHECK(*ours == theirs);
  if (!ours) return 0;
  // What we read, we write so that it reads back as the same value.
  std::string written;
  payload::write_value(written, *ours);
  const auto reread = payload::parse_json_value(written);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(*reread == *ours);
  return 0;
}
