// A Checkpoint read from any text is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native_runtime/file_search/checkpoint.h"

using namespace native_runtime::file_search;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto checkpoint = read_checkpoint_text(text);
  if (!checkpoint) return 0;
  auto again = read_checkpoint_text(serialize_checkpoint(*checkpoint));
  if (!again || !(*again == *checkpoint)) std::abort();
  return 0;
}
