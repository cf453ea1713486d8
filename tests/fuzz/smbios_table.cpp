// The firmware's SMBIOS structure table and entry point, as the hardware
// views read them: every module found is a populated one with its strings
// taken from the table, and no more structures are read than the bytes hold.
#include <cstdint>

#include "fuzz_check.h"
#include "native_runtime/system/hardware/smbios.h"

namespace hw = native_runtime::system::hardware;

namespace {

bool valid_utf8_within(const std::string& s, std::size_t size) {
  if (s.size() > size * 3) return false;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == 0) return false;
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
      i += 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
      i += 3;
    } else if ((c & 0xF8) == 0xF0 && i + 3 < s.size()) {
      i += 4;
    } else {
      return false;
    }
  }
  return s.empty() || (s.front() != ' ' && s.back() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::text_of(data, size);
  const auto table = hw::read_smbios_table(bytes);
  // Each structure takes at least its header and the two closing NULs.
  FUZZ_CHECK(table.memory_devices.size() <= size / 6);
  for (const auto& device : table.memory_devices) {
    FUZZ_CHECK(device.capacity_bytes > 0);
    for (const auto* text : {&device.slot, &device.bank, &device.manufacturer, &device.part_number})
      FUZZ_CHECK(valid_utf8_within(*text, size));
  }
  if (table.socket) FUZZ_CHECK(valid_utf8_within(*table.socket, size));
  const auto version = hw::read_smbios_entry_point(bytes);
  FUZZ_CHECK(!version || (size >= 8 && bytes.starts_with("_SM")));
  return 0;
}
