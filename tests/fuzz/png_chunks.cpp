// The PNG chunk walker on outside bytes: chunks lie inside the input, come in
// file order, stop before "IDAT" and number at most 4096.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image_codec/containers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto chunks = image_codec::png_chunks_before_image_data(bytes);
  if (chunks.size() > image_codec::kMaxContainerSteps) std::abort();
  const std::uint8_t* previous_end = data + 8;
  for (const auto& chunk : chunks) {
    if (chunk.type == "IDAT" || chunk.type.size() != 4) std::abort();
    // Length and type come first; the check value follows the data.
    if (chunk.data.data() != previous_end + 8 || chunk.data.data() + chunk.data.size() + 4 > data + size) std::abort();
    previous_end = chunk.data.data() + chunk.data.size() + 4;
  }
  return 0;
}
