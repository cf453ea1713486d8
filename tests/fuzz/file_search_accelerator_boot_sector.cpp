// A volume's first sector as the accelerator reads it: a serial only behind
// the NTFS signature, and always the same low 32 bits of the value at 0x48.
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "native_runtime/file_search/accelerator/volume_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  const auto serial = native_runtime::file_search::accelerator::ntfs_boot_serial(text);
  if (!serial) return 0;
  FUZZ_CHECK(text.size() >= 0x50 && text.substr(3, 8) == "NTFS    ");
  std::uint32_t expected = 0;
  for (int i = 3; i >= 0; --i) expected = expected << 8 | static_cast<std::uint8_t>(text[0x48 + i]);
  FUZZ_CHECK(*serial == expected);
  return 0;
}
