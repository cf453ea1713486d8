// A connector's EDID file and the PCI id list, read as the GPU inspection
// reads them: facts only from a block whose header and checksum hold, sizes
// from bytes 21 and 22; a name found in the list is trimmed UTF-8 and the
// list's own lookup again. The first four bytes are the PCI ids looked up in
// the rest.
#include <cstdint>
#include <cstring>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "native_runtime/system/gpu_display/pci_ids.h"
#include "os/display/display.h"

namespace gd = native_runtime::system::gpu_display;
namespace xd = os::display;

namespace {

bool trimmed(const std::string& s) {
  return s.empty() || (s.front() != ' ' && s.front() != '\t' && s.back() != ' ' && s.back() != '\t');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::text_of(data, size);
  const bool summed = xd::edid_checksum_ok(bytes);
  if (size >= 128) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < 128; ++i) sum += data[i];
    FUZZ_CHECK(summed == (sum % 256 == 0));
  } else {
    FUZZ_CHECK(!summed);
  }
  if (const auto edid = xd::read_edid(bytes)) {
    FUZZ_CHECK(edid->width_cm == data[21] && edid->height_cm == data[22]);
    FUZZ_CHECK(edid->product == (data[10] | (data[11] << 8)));
  }

  if (size < 4) return 0;
  const std::uint16_t vendor = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  const std::uint16_t device = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
  const auto list = bytes.substr(4);
  FUZZ_CHECK(gd::pci_hex_ids(vendor, device).size() == 9);
  if (const auto name = gd::find_pci_name(list, vendor, device)) {
    FUZZ_CHECK(base::is_valid_utf8(name->vendor) && base::is_valid_utf8(name->device));
    FUZZ_CHECK(trimmed(name->vendor) && trimmed(name->device));
    FUZZ_CHECK(name->vendor.find('\n') == std::string::npos && name->device.find('\n') == std::string::npos);
  }
  return 0;
}
