// An office package's link checks over the bytes of one part: the first
// byte picks a relationships part, an OpenDocument part, or one link text.
// The verdicts are stable, and a link inside the package stays inside
// under a folder and leaves it under "../".
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "native_runtime/office/package/package_links.h"

namespace office = native_runtime::office;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::text_of(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto verdict = office::scan_relationships_xml(text);
      FUZZ_CHECK(verdict == office::scan_relationships_xml(text));
      FUZZ_CHECK(verdict != office::PackageLinks::TooLarge);
      break;
    }
    case 1: {
      const auto verdict = office::scan_odf_xml(text);
      FUZZ_CHECK(verdict == office::scan_odf_xml(text));
      FUZZ_CHECK(verdict != office::PackageLinks::TooLarge);
      break;
    }
    default: {
      const bool inside = office::odf_link_inside_package(text);
      FUZZ_CHECK(!office::odf_link_inside_package("../" + std::string(text)));
      if (inside) FUZZ_CHECK(office::odf_link_inside_package("Pictures/" + std::string(text)));
      break;
    }
  }
  return 0;
}
