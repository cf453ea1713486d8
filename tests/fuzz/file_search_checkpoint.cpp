// The journal checkpoint stored in the index's metadata: a value that reads
// writes back to text that reads as the same checkpoint.
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "native_runtime/file_search/index/checkpoint.h"

using namespace native_runtime::file_search;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto checkpoint = read_checkpoint_text(fuzz::text_of(data, size));
  if (!checkpoint) return 0;
  const auto again = read_checkpoint_text(serialize_checkpoint(*checkpoint));
  FUZZ_CHECK(again && *again == *checkpoint);
  return 0;
}
