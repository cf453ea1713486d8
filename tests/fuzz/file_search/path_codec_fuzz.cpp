// Any bytes decode (or are refused for an odd length) without failing, and
// every byte string survives the trip through UTF-16LE exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native_runtime/file_search/path_codec.h"

using namespace native_runtime::file_search;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto path = decode_path_bytes(bytes)) {
    (void)path_display_text(*path);
    (void)path_parent(*path);
  } else if (size % 2 == 0) {
    std::abort();
  }
  const auto encoded = encode_path_blob(bytes);
  auto back = decode_path_bytes(encoded);
  if (!back || *back != bytes) std::abort();
  return 0;
}
