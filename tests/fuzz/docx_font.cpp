// An embedded font file of a Word package, obfuscated with a fixed key and
// checked as the front end's "PVPdf" and "PVInk" fonts. An accepted file
// sums to the TrueType whole-file checksum once its obfuscation is removed,
// and an ink font is within its own size limit.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "native_runtime/pdf/docx_fonts/docx_fonts.h"

namespace {

namespace fonts = native_runtime::pdf::docx_fonts;

std::uint32_t whole_sum(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k) word = word << 8 | (i + k < bytes.size() ? bytes[i + k] : 0u);
    total += word;
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto key = fonts::parse_font_key("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
  FUZZ_CHECK(key);
  for (const char* name : {"PVPdf0123456789abcdef01234567", "PVInk0123456789abcdef01234567"}) {
    std::vector<std::uint8_t> copy(data, data + size);
    const auto checked = fonts::check_docx_embedded_font(copy, fonts::DocxEmbeddedFont{name, *key});
    if (!checked) {
      FUZZ_CHECK(checked.error() == "pdf-to-word:output-invalid");
      continue;
    }
    FUZZ_CHECK(size >= 32 && size <= fonts::kEmbeddedFontMaxBytes);
    FUZZ_CHECK(whole_sum(copy) == 0xB1B0AFBA);  // the working copy is de-obfuscated
    if (name[2] == 'I') FUZZ_CHECK(size <= fonts::kInkFontMaxBytes);
  }
  return 0;
}
