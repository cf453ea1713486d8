// UTF-16LE path bytes as the index reads them (database blobs, scope-policy
// entries, worker rows): any even length decodes, an odd one is refused, and
// every byte string survives the trip through UTF-16LE exactly.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "os/path_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text_of(data, size);
  const auto path = os::decode_path_bytes(bytes);
  FUZZ_CHECK(path.has_value() == (size % 2 == 0));
  if (path) {
    (void)os::path_display_text(*path);
    (void)os::path_parent(*path);
    (void)os::path_file_name(*path);
  }
  const auto back = os::decode_path_bytes(os::encode_path_blob(bytes));
  FUZZ_CHECK(back && *back == bytes);
  return 0;
}
